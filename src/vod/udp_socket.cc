#include "vod/udp_socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "base/io_errors.h"

namespace fernway::vod {
namespace {

base::Error systemError(std::string_view what) {
    const std::error_code code(errno, std::generic_category());
    return base::Error(fmt::format("{}: {}", what, code.message()), code);
}

base::Error closedError() { return base::Error("use of closed network connection", base::useOfClosedConnection()); }

}  // namespace

base::Result<std::shared_ptr<UdpSocket>> UdpSocket::open(Family family, std::uint16_t port) {
    const int domain = family == Family::ipv4 ? AF_INET : AF_INET6;
    const int fd = ::socket(domain, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return systemError("socket");
    sockaddr_storage local{};
    socklen_t length = 0;
    if (family == Family::ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&local);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        length = sizeof(sockaddr_in);
    } else {
        // Otherwise it would also take IPv4 and collide with the IPv4 socket on the same port.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&local);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        length = sizeof(sockaddr_in6);
    }
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        auto error = systemError("bind");
        ::close(fd);
        return error;
    }
    const std::uint16_t bound = family == Family::ipv4 ? ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port)
                                                       : ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return std::shared_ptr<UdpSocket>(new UdpSocket(fd, family, bound));
}

UdpSocket::~UdpSocket() {
    if (!closed) ::close(fd);
}

base::Result<std::size_t> UdpSocket::receiveFrom(std::span<std::uint8_t> into, UDPAddress& sender) {
    std::shared_lock lock(inUse);
    if (closed) return closedError();
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    ssize_t n = -1;
    do {
        n = ::recvfrom(fd, into.data(), into.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
    } while (n < 0 && errno == EINTR && !closed);
    // A close wakes the call with an empty read (or an error): neither is a datagram.
    if (closed) return closedError();
    if (n < 0) return systemError("read udp");
    if (from.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&from);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
        sender.ip.assign(bytes, bytes + 4);
        sender.port = ntohs(in->sin_port);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
        sender.ip.assign(bytes, bytes + 16);
        sender.port = ntohs(in6->sin6_port);
    }
    return std::min(static_cast<std::size_t>(n), into.size());
}

base::Status UdpSocket::sendTo(std::span<const std::uint8_t> datagram, const UDPAddress& to) {
    sockaddr_storage peer{};
    socklen_t length = 0;
    if (family == Family::ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&peer);
        in->sin_family = AF_INET;
        in->sin_port = htons(to.port);
        std::memcpy(&in->sin_addr, to.ip.data() + to.ip.size() - 4, 4);
        length = sizeof(sockaddr_in);
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&peer);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(to.port);
        std::memcpy(&in6->sin6_addr, to.ip.data(), std::min<std::size_t>(to.ip.size(), 16));
        length = sizeof(sockaddr_in6);
    }
    std::shared_lock lock(inUse);
    if (closed) return closedError();
    ssize_t n = -1;
    do {
        n = ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&peer), length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return systemError("write udp");
    return {};
}

base::Status UdpSocket::close() {
    if (closed.exchange(true)) return closedError();
    // Wakes a receive blocked on this socket: a shut-down socket reads as empty at once.
    ::shutdown(fd, SHUT_RDWR);
    std::unique_lock lock(inUse);
    if (::close(fd) != 0) return systemError("close");
    return {};
}

}  // namespace fernway::vod
