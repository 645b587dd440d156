/*
 * Takes host and port texts apart and puts them together with plain string operations.
 * SplitAuthority settles the forms without a port itself and hands the others to SplitHostPort,
 * which treats bracketed and bare hosts in separate branches. Ports stay text until ParsePort
 * turns them into numbers, and ParseListenFlag chains the two steps.
 */
#include "transport/host_port.h"

#include <charconv>

#include "base/text.h"

namespace fernway::transport {

base::Result<HostPort> SplitHostPort(std::string_view address) {
    const auto fail = [&](std::string_view what) { return base::errorf("address {}: {}", address, what); };
    // The last colon marks the port, so a bare "::1:80" yields the host "::1", which the colon
    // check below then rejects. Finding a colon also proves the text is not empty, as front()
    // needs.
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return fail("missing port in address");
    std::string_view host;
    std::size_t hostStart = 0, portSearch = 0;
    if (address.front() == '[') {
        const auto end = address.find(']');
        if (end == std::string_view::npos) return fail("missing ']' in address");
        if (end + 1 == address.size()) return fail("missing port in address");
        // The closing bracket must be followed directly by the last colon: in "[::1]:80:90" the
        // two positions are 5 and 8, so the text has too many colons.
        if (end + 1 != colon)
            return fail(address[end + 1] == ':' ? "too many colons in address" : "missing port in address");
        host = address.substr(1, end - 1);
        hostStart = 1;
        portSearch = end + 1;
    } else {
        host = address.substr(0, colon);
        if (host.find(':') != std::string_view::npos) return fail("too many colons in address");
    }
    // Both searches start past the brackets already accounted for, so only stray ones in the host
    // or port are caught.
    if (address.find('[', hostStart) != std::string_view::npos) return fail("unexpected '[' in address");
    if (address.find(']', portSearch) != std::string_view::npos) return fail("unexpected ']' in address");
    return HostPort{std::string(host), std::string(address.substr(colon + 1))};
}

base::Result<HostPort> SplitAuthority(std::string_view authority) {
    const bool bracketed = authority.starts_with('[');
    if (bracketed ? !authority.ends_with(']') : authority.find(':') != std::string_view::npos)
        return SplitHostPort(authority);
    const auto host = bracketed ? authority.substr(1, authority.size() - 2) : authority;
    if (host.find('[') != std::string_view::npos)
        return base::errorf("address {}: unexpected '[' in address", authority);
    if (host.find(']') != std::string_view::npos)
        return base::errorf("address {}: unexpected ']' in address", authority);
    return HostPort{std::string(host), ""};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
    if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
    return fmt::format("{}:{}", host, port);
}

std::string JoinHostPort(std::string_view host, std::uint16_t port) { return JoinHostPort(host, std::to_string(port)); }

base::Result<std::uint16_t> ParsePort(std::string_view text) {
    std::uint16_t port = 0;
    const bool digitsOnly = !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
    // A value past the 16-bit range comes back as an error: 65536 fails, while "0080" reads as 80.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (!digitsOnly || ec != std::errc() || end != text.data() + text.size())
        return base::errorf("invalid port {}", base::quoted(text));
    return port;
}

base::Status ParseListenFlag(std::string_view text, std::string& host, std::uint16_t& port) {
    auto split = SplitHostPort(text);
    if (!split) return base::errorf("--listen wants HOST:PORT, got {}", text);
    auto parsed = ParsePort(split->port);
    if (!parsed) return base::errorf("bad port in --listen {}", text);
    // The outputs are written only after both parts have parsed, so a failure leaves the caller's
    // values as they were.
    host = std::move(split->host);
    port = *parsed;
    return {};
}

}  // namespace fernway::transport
