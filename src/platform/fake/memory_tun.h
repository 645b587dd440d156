// An in-memory TUN interface for tests: packets injected here are what the device reads, and
// what the device writes waits here to be taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/tun_interface.h"

namespace fernway::platform {

class MemoryTUN final : public TUNInterface {
public:
    using Packet = std::vector<std::uint8_t>;

    explicit MemoryTUN(std::string givenName = "mem0") : interfaceName(std::move(givenName)) {}

    const std::string& name() const override { return interfaceName; }
    base::Result<std::size_t> ReadPacket(std::span<std::uint8_t> into) override;
    base::Status WritePacket(std::span<const std::uint8_t> packet) override;
    void Close() override;

    // A packet as if the system had routed it into the interface.
    void inject(Packet packet);
    // The next packet the device wrote, waiting at most `timeout`.
    std::optional<Packet> takeWritten(std::chrono::milliseconds timeout);

private:
    std::string interfaceName;
    std::mutex mu;  // guards the queues and `closed`
    std::condition_variable changed;
    std::deque<Packet> toRead;
    std::deque<Packet> written;
    bool closed = false;
};

}  // namespace fernway::platform
