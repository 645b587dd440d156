// IP networks from CIDR text, IPv4 and IPv6, and the addresses they contain.
#pragma once

#include <optional>
#include <string_view>

#include "base/ip.h"

namespace fernway::client {

class IpNetwork {
public:
    // "10.0.0.0/8", "fc00::/7"; host bits may be set and are masked off. An IPv4-mapped IPv6
    // network of /96 or longer is the IPv4 network it maps. No zones, no brackets.
    static std::optional<IpNetwork> parse(std::string_view cidr);

    // IPv4 networks hold IPv4 addresses (in their 16-byte mapped form); IPv6 networks hold the
    // other IPv6 addresses, so even ::/0 holds no IPv4 address.
    bool contains(const base::IPBytes& address) const;

private:
    IpNetwork(bool isV4, const base::IPBytes& address, int length) : v4(isV4), bytes(address), prefix(length) {}

    bool v4;
    base::IPBytes bytes;  // masked; IPv4 in its mapped form
    int prefix;           // over the 16-byte form, so 96 + n for an IPv4 /n
};

}  // namespace fernway::client
