// Back-end URLs come from the page: whatever parses must make a request head that cannot be split,
// and a parsed URL written back out must parse to the same parts.
#include <cstdlib>

#include <fmt/format.h>

#include "backend_client/request_head.h"
#include "backend_client/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::backend_client;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto url = parseUrl(text);
    if (!url) return 0;
    if (url->target.empty() || (url->target.front() != '/')) std::abort();
    if (url->target.find_first_of("\r\n ") != std::string::npos) std::abort();
    const auto again = parseUrl(fmt::format("{}://{}{}", url->tls ? "https" : "http", url->hostPort(), url->target));
    if (!again || again->host != url->host || again->port != url->port || again->target != url->target) std::abort();
    auto wire = buildRequest({"GET", std::string(text), {}, "", {}}, *url);
    if (!wire) std::abort();
    return 0;
}
