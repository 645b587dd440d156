// A local application's request head, as the bridge parses, checks and rewrites it. What it
// forwards must fit the SOCKS5 request it is carried by, carry no hop-by-hop header, and parse
// again to the same head and host (the port may differ: an https URL's 443 is not in the head).
#include <cstdlib>
#include <string_view>

#include "client/http_bridge/forward_request.h"
#include "transport/host_port.h"
#include "socks5/client_request.h"

namespace {

bool hasHopByHop(std::string_view head) {
    for (const std::string_view name : {"\r\nProxy-Authorization:", "\r\nProxy-Connection:", "\r\nKeep-Alive:",
                                        "\r\nUpgrade:", "\r\nTE:", "\r\nTrailer:"})
        if (head.find(name) != std::string_view::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::client;
    auto request = rewriteRequestHead({data, size});
    if (!request) return 0;
    if (!fernway::socks5::encodeSocks5Connect(request->target.address)) std::abort();
    if (request->target.tunnel) return 0;
    if (hasHopByHop(request->head)) std::abort();
    auto again = rewriteRequestHead({reinterpret_cast<const uint8_t*>(request->head.data()), request->head.size()});
    if (!again || again->head != request->head) std::abort();
    if (fernway::transport::SplitHostPort(again->target.address)->host !=
        fernway::transport::SplitHostPort(request->target.address)->host)
        std::abort();
    return 0;
}
