// The device's network layer without sealing: the tunnel protocol's datagrams as they are, over
// one IPv4 UDP socket. For peers that speak plain WireGuard.
#pragma once

#include <memory>
#include <shared_mutex>

#include "vod/endpoint.h"
#include "vod/udp_socket.h"
#include "wireguard/bind.h"

namespace fernway::vod {

class UDPBind final : public wireguard::Bind {
public:
    // 0.0.0.0:port, port 0 for an ephemeral one.
    base::Result<wireguard::OpenedBind> Open(std::uint16_t port) override;
    base::Status Close() override;
    base::Status SetMark(std::uint32_t) override { return {}; }
    // Sends each buffer in order to an IPv4 endpoint; the first failure ends the call.
    base::Status Send(std::span<const wireguard::ByteView> buffers, const wireguard::Endpoint& endpoint) override;
    // "host:port", resolved as the sealing bind resolves it.
    base::Result<wireguard::EndpointPtr> ParseEndpoint(std::string_view text) override;
    std::size_t BatchSize() const override { return 1; }

private:
    std::shared_ptr<UdpSocket> socket;
    std::shared_mutex mu;  // exclusive for Open and Close, shared for Send
};

}  // namespace fernway::vod
