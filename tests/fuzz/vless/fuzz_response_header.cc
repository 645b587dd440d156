// The server's response header: fed in arbitrary pieces, it never reads past what it needs.
#include <cstdlib>

#include "vless/header.h"

// Feeds the bytes after byte 0 to one ResponseHeaderParser in pieces of 1 to 7, aborting if it
// claims more than it was given or leaves bytes over before it is done.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = data[0] % 7 + 1;
    std::span<const uint8_t> rest(data + 1, size - 1);
    fernway::vless::ResponseHeaderParser parser;
    std::size_t consumed = 0;
    while (!rest.empty() && !parser.done()) {
        const auto chunk = rest.first(std::min(piece, rest.size()));
        const std::size_t used = parser.feed(chunk);
        if (used > chunk.size() || (used < chunk.size() && !parser.done())) std::abort();
        consumed += used;
        rest = rest.subspan(used);
    }
    // Five bytes of addons must mean seven consumed, summed over all pieces.
    if (parser.done() && consumed != 2 + parser.header().Addons.size()) std::abort();
    if (!parser.done()) (void)parser.failure(fernway::base::errorf("EOF"));
    return 0;
}
