#include "vod/udp_bind.h"

#include <cerrno>
#include <mutex>

#include "base/io_errors.h"
#include "vod/obfuscated_bind.h"

namespace fernway::vod {

base::Result<wireguard::OpenedBind> UDPBind::Open(std::uint16_t port) {
    std::unique_lock lock(mu);
    if (socket) return base::Error("bind is already open");
    auto opened = UdpSocket::open(UdpSocket::Family::ipv4, port);
    if (!opened) return opened.error();
    socket = *opened;
    wireguard::ReceiveFunc receive =
        [s = socket, senders = SenderCache()](std::span<const std::span<std::uint8_t>> packets,
                                              std::span<std::size_t> sizes,
                                              std::span<wireguard::EndpointPtr> endpoints) mutable
        -> base::Result<std::size_t> {
        if (packets.empty()) return std::size_t{0};
        auto n = s->receiveFrom(packets[0], senders.address());
        if (!n) return n.error();
        sizes[0] = *n;
        endpoints[0] = senders.endpoint();
        return std::size_t{1};
    };
    return wireguard::OpenedBind{{std::move(receive)}, socket->localPort()};
}

base::Status UDPBind::Close() {
    std::unique_lock lock(mu);
    if (!socket) return {};
    auto closed = socket->close();
    socket.reset();
    return closed;
}

base::Status UDPBind::Send(std::span<const wireguard::ByteView> buffers, const wireguard::Endpoint& endpoint) {
    std::shared_lock lock(mu);
    const auto* to = dynamic_cast<const Endpoint*>(&endpoint);
    if (!to) return base::Error("invalid endpoint type");
    if (!socket || !isIPv4(to->Addr.ip)) {
        const std::error_code code(EAFNOSUPPORT, std::generic_category());
        return base::Error(code.message(), code);
    }
    for (const auto buffer : buffers) {
        if (auto sent = socket->sendTo(buffer, to->Addr); !sent) return sent;
    }
    return {};
}

base::Result<wireguard::EndpointPtr> UDPBind::ParseEndpoint(std::string_view text) {
    // Parsing opens nothing and seals nothing, so the sealing bind's resolver serves as it is.
    return ObfuscatedBind(nullptr).ParseEndpoint(text);
}

}  // namespace fernway::vod
