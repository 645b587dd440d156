/*
 * Builds a CONNECT request in one byte vector, fixed header, address, then port, and tells the
 * handshake how much of the reply is left to read.
 */
#include "socks5/client_request.h"

#include "base/ip.h"
#include "transport/host_port.h"

namespace fernway::socks5 {
base::Result<std::vector<std::uint8_t>> encodeSocks5Connect(std::string_view target) {
    auto split = transport::SplitHostPort(target);
    if (!split) return base::wrapf(split.error(), "invalid target address");
    const auto& [host, portText] = *split;
    std::vector<std::uint8_t> out{0x05, 0x01, 0x00};
    if (const auto ip = base::parseIP(host)) {
        if (base::isIPv4Mapped(*ip)) {
            out.push_back(0x01);
            out.insert(out.end(), ip->begin() + 12, ip->end());
        } else {
            out.push_back(0x04);
            out.insert(out.end(), ip->begin(), ip->end());
        }
    } else {
        // A longer name would not fit its length byte and would run into the port and payload.
        if (host.size() > 255) return base::errorf("invalid target address: host name too long");
        out.push_back(0x03);
        out.push_back(static_cast<std::uint8_t>(host.size()));
        out.insert(out.end(), host.begin(), host.end());
    }
    const auto parsed = transport::ParsePort(portText);
    const std::uint16_t port = parsed ? *parsed : 0;
    // High byte first, as the protocol wants: port 443 is 0x01bb and goes out as 0x01, 0xbb.
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port & 0xff));
    return out;
}

std::size_t boundAddressLength(std::uint8_t type) {
    switch (type) {
        case 0x01: return 4 + 2;
        case 0x04: return 16 + 2;
        // Unknown types also give 0, so the handshake reads nothing more for them.
        default: return 0;
    }
}

}  // namespace fernway::socks5
