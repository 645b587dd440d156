/*
 * Joins and splits "host:port" texts, using square brackets to keep an IPv6 literal's colons apart
 * from the one before the port.
 */
#include "client/http_bridge/host_port.h"

namespace fernway::client {

std::string joinHostPort(std::string_view host, std::string_view port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

base::Result<std::pair<std::string, std::string>> splitTargetAddress(std::string_view address) {
    // In "[::1]:80" the last colon precedes 80 and leaves "[::1]", whose brackets are then cut; a
    // bare "::1:80" leaves "::1" and is refused. The port text is returned unchecked.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return base::errorf("address {}: missing port in address", address);
    std::string_view host = address.substr(0, colon);
    if (host.starts_with('[')) {
        if (!host.ends_with(']')) return base::errorf("address {}: missing ']' in address", address);
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return base::errorf("address {}: too many colons in address", address);
    }
    return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace fernway::client
