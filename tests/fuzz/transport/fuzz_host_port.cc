// host:port texts come from configurations, the page and HTTP requests: whatever splits must join
// back to a text that splits to the same parts, and an authority that names its port splits as
// the host:port reader splits it.
#include <cstdlib>

#include "transport/host_port.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace fernway::transport;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto roundTrips = [](const HostPort& parts) {
        auto again = SplitHostPort(JoinHostPort(parts.host, parts.port));
        return again && again->host == parts.host && again->port == parts.port;
    };
    auto split = SplitHostPort(text);
    if (split && !roundTrips(*split)) std::abort();
    auto authority = SplitAuthority(text);
    if (split && (!authority || authority->host != split->host || authority->port != split->port)) std::abort();
    if (authority && authority->host.find_first_of("[]") != std::string::npos) std::abort();
    (void)ParsePort(text);
    return 0;
}
