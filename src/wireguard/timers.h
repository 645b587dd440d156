// The protocol's limits and timers. Tests shorten them; the defaults are the protocol's.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>

namespace fernway::wireguard {

// Time as the caller's monotonic clock reads it; the engine never reads a clock itself.
using Instant = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;

struct ProtocolTimers {
    std::uint64_t rekeyAfterMessages = std::uint64_t{1} << 60;
    std::uint64_t rejectAfterMessages = std::numeric_limits<std::uint64_t>::max() - (std::uint64_t{1} << 13);
    Duration rekeyAfterTime = std::chrono::seconds(120);
    Duration rejectAfterTime = std::chrono::seconds(180);
    Duration rekeyAttemptTime = std::chrono::seconds(90);
    Duration rekeyTimeout = std::chrono::seconds(5);
    Duration keepaliveTimeout = std::chrono::seconds(10);
    Duration cookieRefreshTime = std::chrono::seconds(120);
};

}  // namespace fernway::wireguard
