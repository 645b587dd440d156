// Local applications' SOCKS5 bytes: two reads (greeting, request) of up to 256 bytes each.
#include <cstdlib>

#include "socks5/server_dialogue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::socks5;
    const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
    std::span<const uint8_t> all(data, size);
    (void)CheckGreeting(all.first(std::min(split, kReadSize)));
    auto request = all.subspan(split);
    auto destination = ParseRequest(request.first(std::min(request.size(), kReadSize)));
    if (destination && destination->host.size() > kReadSize) std::abort();
    return 0;
}
