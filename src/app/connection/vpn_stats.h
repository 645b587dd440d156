// Traffic counters and speed of the current connection, as the page polls them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/time_text.h"

namespace fernway::app {

class VPNStats {
public:
    // The client's totals: bytes sent, bytes received.
    using Counters = std::pair<std::uint64_t, std::uint64_t>;

    // GetStatus: with `counters` (connected and a client exists) the totals are stored and the
    // speed recomputed at `now`; without, the stored values are reported as they are.
    // Keys: "connected", "bytes_sent", "bytes_received", "current_speed", and "connected_at" with
    // "uptime" while a connection time is set, "latency_ms" while a latency is known.
    nlohmann::json status(bool connected, std::optional<Counters> counters, base::TimePoint now);

    // GetStats: "bytes_sent", "bytes_received", "current_speed", "latency_ms"; reads only.
    nlohmann::json stats() const;

    // UpdateStats: sets the totals and the latency; the speed becomes the total volume in
    // megabits, not a rate.
    void update(std::uint64_t sent, std::uint64_t received, std::chrono::nanoseconds latency);

    // A new connection made at `now`: counters, speed and last sample cleared, latency kept.
    void resetConnected(base::TimePoint now);
    // The connection is gone: as resetConnected, without a connection time.
    void resetDisconnected();

    // Guards the fields below. Taken after App.mu, never before it.
    mutable std::shared_mutex mu;

private:
    // The helpers below are called with `mu` held.
    // Megabits per second since the last sample, smoothed with the previous speed.
    double nextSpeed(const Counters& counters, base::TimePoint now) const;
    // Stores the client's totals as the newest sample.
    void sample(const Counters& counters, base::TimePoint now);
    nlohmann::json report(bool connected, base::TimePoint now) const;
    void clear(std::optional<base::TimePoint> connectedAt);

    std::uint64_t BytesSent = 0;
    std::uint64_t BytesReceived = 0;
    std::optional<base::TimePoint> ConnectedAt;
    std::chrono::nanoseconds Latency{0};
    double CurrentSpeed = 0;
    std::optional<base::TimePoint> LastStatsUpdate;
    std::uint64_t LastBytesSent = 0;
    std::uint64_t LastBytesReceived = 0;
};

}  // namespace fernway::app
