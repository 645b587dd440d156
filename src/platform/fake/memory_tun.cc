/*
 * Joins two packet queues under one mutex: inject feeds ReadPacket, and WritePacket feeds
 * takeWritten. Both kinds of waiter sleep on the same condition variable, so changes use
 * notify_all; waking a single thread could pick one whose condition still does not hold.
 */
#include "platform/fake/memory_tun.h"

#include <algorithm>

#include "base/io_errors.h"

namespace fernway::platform {

base::Result<std::size_t> MemoryTUN::ReadPacket(std::span<std::uint8_t> into) {
    std::unique_lock lock(mu);
    changed.wait(lock, [&] { return closed || !toRead.empty(); });
    // Closing wins over packets still queued, which are then not delivered.
    if (closed) return base::Error("TUN interface is closed", base::useOfClosedConnection());
    const Packet packet = std::move(toRead.front());
    toRead.pop_front();
    // A packet longer than the buffer is cut and its rest lost: 1500 bytes into 1000 return 1000.
    const std::size_t n = std::min(into.size(), packet.size());
    std::copy_n(packet.begin(), n, into.begin());
    return n;
}

base::Status MemoryTUN::WritePacket(std::span<const std::uint8_t> packet) {
    std::lock_guard lock(mu);
    if (closed) return base::Error("TUN interface is closed", base::useOfClosedConnection());
    written.emplace_back(packet.begin(), packet.end());
    changed.notify_all();
    return {};
}

void MemoryTUN::Close() {
    std::lock_guard lock(mu);
    closed = true;
    changed.notify_all();
}

void MemoryTUN::inject(Packet packet) {
    std::lock_guard lock(mu);
    toRead.push_back(std::move(packet));
    changed.notify_all();
}

std::optional<MemoryTUN::Packet> MemoryTUN::takeWritten(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu);
    if (!changed.wait_for(lock, timeout, [&] { return !written.empty(); })) return std::nullopt;
    Packet packet = std::move(written.front());
    written.pop_front();
    return packet;
}

}  // namespace fernway::platform
