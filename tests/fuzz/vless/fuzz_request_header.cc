// What a tunnel server reads first from any client that completed a TLS handshake: parsing
// stays inside the input, and whatever parses encodes back to the same bytes.
#include <algorithm>
#include <cstdlib>

#include "vless/request_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::vless;
    auto parsed = ParseRequestHeader({data, size});
    if (!parsed || !*parsed) return 0;
    const ParsedRequest& request = **parsed;
    if (request.size > size || request.size > kMaxRequestHeaderSize) std::abort();
    auto rebuilt = BuildRequestHeader(request.header);
    if (!rebuilt || rebuilt->size() != request.size || !std::equal(rebuilt->begin(), rebuilt->end(), data)) std::abort();
    return 0;
}
