/*
 * Parses CIDR text into a masked 16-byte network and tests addresses against it. IPv4 lives in the
 * mapped form, so one byte comparison serves both families, with a flag keeping them apart.
 */
#include "client/routing/ip_network.h"

#include <algorithm>
#include <charconv>

namespace fernway::client {
namespace {

bool prefixMatches(const base::IPBytes& network, const base::IPBytes& candidate, int prefix) {
    const int whole = prefix / 8;
    if (!std::equal(network.begin(), network.begin() + whole, candidate.begin())) return false;
    const int rest = prefix % 8;
    // Stopping here also keeps a /128 from reading a seventeenth byte.
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff00 >> rest);
    return (network[whole] & mask) == (candidate[whole] & mask);
}

void maskOff(base::IPBytes& bytes, int prefix) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes wholly inside the prefix get 8 and stay unchanged; those past it get 0 and are
        // cleared.
        const int bitsHere = std::clamp(prefix - static_cast<int>(i) * 8, 0, 8);
        bytes[i] &= static_cast<std::uint8_t>(0xff00 >> bitsHere);
    }
}

}  // namespace

std::optional<IpNetwork> IpNetwork::parse(std::string_view cidr) {
    const std::size_t slash = cidr.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view digits = cidr.substr(slash + 1);
    int prefix = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    // The number must fill the rest of the text, so "/8x" is refused.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;

    const std::string_view host = cidr.substr(0, slash);
    auto bytes = base::parseIP(host);
    if (!bytes) return std::nullopt;
    const bool v4Text = host.find(':') == std::string_view::npos;
    if (prefix < 0 || prefix > (v4Text ? 32 : 128)) return std::nullopt;
    if (v4Text) prefix += 96;
    maskOff(*bytes, prefix);
    // Text such as "::ffff:10.0.0.0/104" names an IPv4 network once the mask keeps the mapping.
    const bool v4 = prefix >= 96 && base::isIPv4Mapped(*bytes);
    return IpNetwork(v4, *bytes, prefix);
}

bool IpNetwork::contains(const base::IPBytes& address) const {
    return base::isIPv4Mapped(address) == v4 && prefixMatches(bytes, address, prefix);
}

}  // namespace fernway::client
