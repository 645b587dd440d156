// IP networks from CIDR text, IPv4 and IPv6, and the addresses they contain.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <boost/asio/ip/address.hpp>

namespace fernway::client {

class IpNetwork {
public:
    // "10.0.0.0/8", "fc00::/7"; host bits may be set and are masked off. An IPv4-mapped IPv6
    // network of /96 or longer is the IPv4 network it maps. No zones, no brackets.
    static std::optional<IpNetwork> parse(std::string_view cidr);

    // IPv4 networks contain IPv4 addresses, including IPv4-mapped IPv6 ones; IPv6 networks
    // contain the other IPv6 addresses.
    bool contains(const boost::asio::ip::address& address) const;

private:
    IpNetwork(bool v4, std::array<std::uint8_t, 16> bytes, int prefix);

    bool v4_;
    std::array<std::uint8_t, 16> bytes_;  // IPv4 networks use the first four
    int prefix_;
};

// An IPv4-mapped IPv6 address stands for the IPv4 address it carries; others are unchanged.
boost::asio::ip::address unmapped(const boost::asio::ip::address& address);

// The address an IP text names, as Go-style parsers read it: dotted IPv4 without leading zeros or
// IPv6 without a zone; IPv4-mapped IPv6 addresses come back as IPv4.
std::optional<boost::asio::ip::address> parseIpAddress(std::string_view text);

}  // namespace fernway::client
