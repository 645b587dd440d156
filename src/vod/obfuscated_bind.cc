#include "vod/obfuscated_bind.h"

#include <sys/socket.h>

#include <mutex>

#include <netdb.h>

#include "base/log.h"
#include "transport/host_port.h"

namespace fernway::vod {
namespace {

base::Error familyNotSupported() {
    return base::Error("address family not supported by protocol",
                       std::make_error_code(std::errc::address_family_not_supported));
}

// The system resolver's answer, its first IPv4 address preferred.
base::Result<wireguard::Bytes> resolve(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &found); status != 0)
        return base::errorf("lookup {}: {}", host, ::gai_strerror(status));
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, ::freeaddrinfo);
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    if (chosen->ai_family == AF_INET) {
        const auto* bytes =
            reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in*>(chosen->ai_addr)->sin_addr);
        return wireguard::Bytes(bytes, bytes + 4);
    }
    const auto* bytes =
        reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<sockaddr_in6*>(chosen->ai_addr)->sin6_addr);
    return wireguard::Bytes(bytes, bytes + 16);
}

}  // namespace

base::Result<wireguard::OpenedBind> ObfuscatedBind::Open(std::uint16_t port) {
    std::unique_lock lock(mu);
    auto v4 = UdpSocket::open(UdpSocket::Family::ipv4, port);
    if (!v4) return v4.error();
    ipv4 = *v4;
    auto v6 = UdpSocket::open(UdpSocket::Family::ipv6, port);
    ipv6 = v6 ? *v6 : nullptr;

    wireguard::OpenedBind opened;
    opened.receivers.push_back(receiverFor(ipv4));
    if (ipv6) opened.receivers.push_back(receiverFor(ipv6));
    opened.port = ipv4->localPort();
    return opened;
}

wireguard::ReceiveFunc ObfuscatedBind::receiverFor(std::shared_ptr<UdpSocket> socket) const {
    return [socket = std::move(socket), seal = obfuscator, senders = SenderCache()](
               std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes,
               std::span<wireguard::EndpointPtr> endpoints) mutable -> base::Result<std::size_t> {
        if (packets.empty()) return std::size_t{0};
        const auto buffer = packets[0];
        auto received = socket->receiveFrom(buffer, senders.address());
        if (!received) return received.error();
        const wireguard::EndpointPtr& from = senders.endpoint();
        base::logf("DEBUG: Received packet {} bytes from {}", *received, from->DstToString());
        auto plain = seal->DeobfuscateInPlace(buffer.first(*received));
        if (!plain) {
            base::logf("DEBUG: Deobfuscation failed from {}: {}", from->DstToString(), plain.error());
            return std::size_t{0};
        }
        // The device never sends an empty message: one that opens is dropped like junk.
        if (*plain == 0) return std::size_t{0};
        sizes[0] = *plain;
        endpoints[0] = from;
        return std::size_t{1};
    };
}

base::Status ObfuscatedBind::Close() {
    std::unique_lock lock(mu);
    base::Status v4Result;
    base::Status v6Result;
    if (ipv4) v4Result = ipv4->close();
    if (ipv6) v6Result = ipv6->close();
    return v6Result ? v4Result : v6Result;
}

base::Status ObfuscatedBind::Send(std::span<const wireguard::ByteView> buffers, const wireguard::Endpoint& endpoint) {
    std::shared_lock lock(mu);
    const auto* to = dynamic_cast<const Endpoint*>(&endpoint);
    if (!to) return base::Error("invalid endpoint type");
    // Each sending thread seals into storage of its own, grown to the largest datagram it sent.
    thread_local wireguard::Bytes scratch;
    for (const auto buffer : buffers) {
        if (scratch.size() < buffer.size() + kOverhead) scratch.resize(buffer.size() + kOverhead);
        auto length = obfuscator->ObfuscateInto(buffer, scratch);
        if (!length) return length.error();
        const std::span<const std::uint8_t> datagram(scratch.data(), *length);
        base::Status sent;
        if (isIPv4(to->Addr.ip)) {
            if (!ipv4) return familyNotSupported();
            base::logf("DEBUG: Sending packet {} bytes to {}", datagram.size(), to->DstToString());
            sent = ipv4->sendTo(datagram, to->Addr);
        } else {
            if (!ipv6) return familyNotSupported();
            sent = ipv6->sendTo(datagram, to->Addr);
        }
        if (!sent) return sent;
    }
    return {};
}

base::Result<wireguard::EndpointPtr> ObfuscatedBind::ParseEndpoint(std::string_view text) {
    auto hostPort = transport::SplitHostPort(text);
    if (!hostPort) return hostPort.error();
    auto port = transport::ParsePort(hostPort->port);
    if (!port) return port.error();
    auto ip = resolve(hostPort->host);
    if (!ip) return ip.error();
    return wireguard::EndpointPtr(std::make_shared<Endpoint>(UDPAddress{std::move(*ip), *port}));
}

}  // namespace fernway::vod
