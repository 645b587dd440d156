#include "client/routing/ip_network.h"

#include <charconv>
#include <string>

namespace fernway::client {
namespace {

using boost::asio::ip::address;

bool prefixMatches(const std::uint8_t* network, const std::uint8_t* candidate, int prefix) {
    const int whole = prefix / 8;
    for (int i = 0; i < whole; ++i)
        if (network[i] != candidate[i]) return false;
    const int rest = prefix % 8;
    if (rest == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
    return (network[whole] & mask) == (candidate[whole] & mask);
}

void maskOff(std::uint8_t* bytes, std::size_t length, int prefix) {
    for (std::size_t i = 0; i < length; ++i) {
        const int bitsHere = std::max(0, std::min(8, prefix - static_cast<int>(i) * 8));
        bytes[i] &= static_cast<std::uint8_t>(0xff00 >> bitsHere);
    }
}

}  // namespace

address unmapped(const address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

IpNetwork::IpNetwork(bool v4, std::array<std::uint8_t, 16> bytes, int prefix) : v4_(v4), bytes_(bytes), prefix_(prefix) {}

std::optional<address> parseIpAddress(std::string_view text) {
    // Zones and over-long texts are not addresses; inet_pton rejects the other bad shapes.
    if (text.empty() || text.size() > 45 || text.find('%') != std::string_view::npos) return std::nullopt;
    boost::system::error_code error;
    const address parsed = boost::asio::ip::make_address(std::string(text), error);
    if (error) return std::nullopt;
    return unmapped(parsed);
}

std::optional<IpNetwork> IpNetwork::parse(std::string_view cidr) {
    const std::size_t slash = cidr.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view digits = cidr.substr(slash + 1);
    int prefix = -1;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;

    const std::string_view host = cidr.substr(0, slash);
    if (host.empty() || host.size() > 45 || host.find('%') != std::string_view::npos) return std::nullopt;
    boost::system::error_code parseError;
    const address parsed = boost::asio::ip::make_address(std::string(host), parseError);
    if (parseError) return std::nullopt;

    std::array<std::uint8_t, 16> bytes{};
    if (parsed.is_v4()) {
        if (prefix < 0 || prefix > 32) return std::nullopt;
        const auto v4 = parsed.to_v4().to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
        maskOff(bytes.data(), 4, prefix);
        return IpNetwork(true, bytes, prefix);
    }
    if (prefix < 0 || prefix > 128) return std::nullopt;
    const auto v6 = parsed.to_v6();
    if (v6.is_v4_mapped() && prefix >= 96) {
        const auto v4 = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes();
        std::copy(v4.begin(), v4.end(), bytes.begin());
        maskOff(bytes.data(), 4, prefix - 96);
        return IpNetwork(true, bytes, prefix - 96);
    }
    bytes = v6.to_bytes();
    maskOff(bytes.data(), 16, prefix);
    return IpNetwork(false, bytes, prefix);
}

bool IpNetwork::contains(const address& candidate) const {
    const address a = unmapped(candidate);
    if (a.is_v4() != v4_) return false;
    if (v4_) return prefixMatches(bytes_.data(), a.to_v4().to_bytes().data(), prefix_);
    // A scope id on the candidate does not change which network it lies in.
    return prefixMatches(bytes_.data(), a.to_v6().to_bytes().data(), prefix_);
}

}  // namespace fernway::client
