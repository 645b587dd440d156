// A peer's UDP address as the sealing bind hands it to the device. Only the destination is kept:
// the bind sends from its own unbound sockets, so there is no source address to remember.
#pragma once

#include <cstdint>
#include <memory>

#include "wireguard/bind.h"

namespace fernway::vod {

struct UDPAddress {
    wireguard::Bytes ip;  // 4 bytes for IPv4, 16 for IPv6 (an IPv4 address may come in mapped form)
    std::uint16_t port = 0;
    bool operator==(const UDPAddress&) const = default;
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

// What a receive function of a bind keeps between datagrams: the sender's address, read into the
// same storage every time, and the endpoint of the last sender, made anew only when the sender
// changes. A steady stream from one peer then costs no allocation per datagram; endpoints already
// handed out are never changed, as the device may hold them.
class SenderCache {
public:
    UDPAddress& address() { return sender; }
    // The endpoint of `address()` as it now stands.
    const wireguard::EndpointPtr& endpoint();

private:
    UDPAddress sender;
    wireguard::EndpointPtr last;  // always one of ours
};

}  // namespace fernway::vod
