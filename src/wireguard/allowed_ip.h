// The address ranges a peer may send from: a packet that comes out of its tunnel with a source
// outside them is dropped, so a peer cannot speak for addresses that are not its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip.h"
#include "wireguard/bytes.h"

namespace fernway::wireguard {

struct AllowedIP {
    base::IPBytes address{};  // IPv4 in its mapped form
    bool ipv4 = false;
    int prefix = 0;  // counted within the address's own family

    // "address/prefix"; nothing when either part is bad.
    static std::optional<AllowedIP> parse(std::string_view text);
    // "address/prefix", the address in its standard text.
    std::string text() const;
};

// Whether the source address of the IPv4 or IPv6 packet lies in one of the ranges.
bool sourceAllowed(const std::vector<AllowedIP>& ranges, ByteView packet);

}  // namespace fernway::wireguard
