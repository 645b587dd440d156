// The device's network layer in vOD mode: every datagram sent is sealed whole by the shared
// obfuscator and every datagram received is opened by it, so nothing of the tunnel protocol's
// message layout shows on the wire. What does not open (scans, stale peers, traffic under another
// key) is dropped here with one log line and never reaches the device.
#pragma once

#include <memory>
#include <shared_mutex>

#include "vod/endpoint.h"
#include "vod/obfuscator.h"
#include "vod/udp_socket.h"
#include "wireguard/bind.h"

namespace fernway::vod {

class ObfuscatedBind final : public wireguard::Bind {
public:
    explicit ObfuscatedBind(std::shared_ptr<const Obfuscator> sharedObfuscator)
        : obfuscator(std::move(sharedObfuscator)) {}

    // 0.0.0.0:port must bind; [::]:port (the same requested port) is taken when it can be. The
    // port reported is the IPv4 socket's.
    base::Result<wireguard::OpenedBind> Open(std::uint16_t port) override;
    // Closes both sockets; the IPv6 socket's error wins over the IPv4 one's.
    base::Status Close() override;
    // Packets are never marked.
    base::Status SetMark(std::uint32_t) override { return {}; }
    // Seals and sends each buffer in order; the first failure ends the call.
    base::Status Send(std::span<const wireguard::ByteView> buffers, const wireguard::Endpoint& endpoint) override;
    // "host:port", a host name through the system resolver (an IPv4 address preferred).
    base::Result<wireguard::EndpointPtr> ParseEndpoint(std::string_view text) override;
    std::size_t BatchSize() const override { return 1; }

private:
    wireguard::ReceiveFunc receiverFor(std::shared_ptr<UdpSocket> socket) const;

    std::shared_ptr<const Obfuscator> obfuscator;
    std::shared_ptr<UdpSocket> ipv4;
    std::shared_ptr<UdpSocket> ipv6;
    std::shared_mutex mu;  // exclusive for Open and Close, shared for Send
};

}  // namespace fernway::vod
