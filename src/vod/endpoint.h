// A peer's UDP address as the sealing bind hands it to the device. Only the destination is kept:
// the bind sends from its own unbound sockets, so there is no source address to remember.
#pragma once

#include <cstdint>

#include "wireguard/bind.h"

namespace fernway::vod {

struct UDPAddress {
    wireguard::Bytes ip;  // 4 bytes for IPv4, 16 for IPv6 (an IPv4 address may come in mapped form)
    std::uint16_t port = 0;
};

// True for 4 bytes, or 16 bytes in the IPv4-mapped form.
bool isIPv4(const wireguard::Bytes& ip);

class Endpoint final : public wireguard::Endpoint {
public:
    explicit Endpoint(UDPAddress address) : Addr(std::move(address)) {}

    void ClearSrc() override {}
    std::string SrcToString() const override { return {}; }
    wireguard::IPAddress SrcIP() const override { return std::nullopt; }
    // "ip:port", an IPv6 address in square brackets and a mapped IPv4 address dotted.
    std::string DstToString() const override;
    // Byte for byte: a mapped IPv4 address reads as the IPv6 address it is.
    wireguard::IPAddress DstIP() const override;
    wireguard::Bytes DstToBytes() const override { return Addr.ip; }

    UDPAddress Addr;
};

}  // namespace fernway::vod
