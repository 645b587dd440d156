// One UDP socket of the sealing bind, bound to a wildcard address. A receive blocks its thread;
// closing from another thread wakes it and makes it fail with the closed-connection error, and the
// descriptor is released only once no call is using it, so its number is never read after reuse.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <span>

#include "base/error.h"
#include "vod/endpoint.h"

namespace fernway::vod {

class UdpSocket {
public:
    enum class Family { ipv4, ipv6 };

    // Bound to 0.0.0.0:port or, IPv6 only, [::]:port.
    static base::Result<std::shared_ptr<UdpSocket>> open(Family family, std::uint16_t port);
    ~UdpSocket();
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    std::uint16_t localPort() const { return boundPort; }
    // One datagram into `into` (cut to its size when longer), its length and its sender.
    base::Result<std::size_t> receiveFrom(std::span<std::uint8_t> into, UDPAddress& sender);
    // `to` must be of this socket's family (an IPv4 address may be in mapped form).
    base::Status sendTo(std::span<const std::uint8_t> datagram, const UDPAddress& to);
    // The first call closes and returns the system's result; later ones fail as closed.
    base::Status close();

private:
    UdpSocket(int descriptor, Family socketFamily, std::uint16_t port)
        : fd(descriptor), family(socketFamily), boundPort(port) {}

    int fd;
    Family family;
    std::uint16_t boundPort;
    std::atomic<bool> closed{false};
    std::shared_mutex inUse;  // shared by calls on `fd`, exclusive to release it
};

}  // namespace fernway::vod
