// What the device needs from its network layer (a "bind"): sockets it opens and closes, receive
// functions its receive tasks call in a loop, sending to a peer's endpoint, and endpoints parsed
// from the "host:port" text of the configuration. Implementations may change the datagrams on the
// way (sealing them, for instance) as long as the device sees the protocol's own messages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "base/error.h"
#include "wireguard/bytes.h"

namespace fernway::wireguard {

// An IP address value; nothing is the invalid address.
using IPAddress = std::optional<boost::asio::ip::address>;

// A peer's address as the network layer hands it to the device.
class Endpoint {
public:
    virtual ~Endpoint() = default;
    virtual void ClearSrc() = 0;
    virtual std::string SrcToString() const = 0;
    virtual IPAddress SrcIP() const = 0;
    virtual std::string DstToString() const = 0;
    virtual IPAddress DstIP() const = 0;
    virtual Bytes DstToBytes() const = 0;
};
using EndpointPtr = std::shared_ptr<Endpoint>;

// Blocks until datagrams arrive, fills the first entries of the three lists (each as long as the
// bind's batch size) and returns how many it filled; zero with no error is a datagram dropped.
// An error ends the calling receive task (the bind was closed).
using ReceiveFunc = std::function<base::Result<std::size_t>(
    std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes, std::span<EndpointPtr> endpoints)>;

struct OpenedBind {
    std::vector<ReceiveFunc> receivers;
    std::uint16_t port = 0;  // the port actually bound
};

class Bind {
public:
    virtual ~Bind() = default;
    virtual base::Result<OpenedBind> Open(std::uint16_t port) = 0;
    virtual base::Status Close() = 0;
    virtual base::Status SetMark(std::uint32_t mark) = 0;
    virtual base::Status Send(std::span<const ByteView> buffers, const Endpoint& endpoint) = 0;
    virtual base::Result<EndpointPtr> ParseEndpoint(std::string_view text) = 0;
    virtual std::size_t BatchSize() const = 0;
};

}  // namespace fernway::wireguard
