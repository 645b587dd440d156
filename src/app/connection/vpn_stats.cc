/*
 * Keeps a session's traffic totals and turns successive totals into a smoothed speed, reported as
 * JSON. When status gets counters, it samples and reports under one exclusive lock, so the report
 * matches that sample; without counters a shared lock is enough. The helpers nextSpeed, sample and
 * report take no lock themselves, so their callers must hold mu.
 */
#include "app/connection/vpn_stats.h"

#include <mutex>

#include "base/duration_text.h"

namespace fernway::app {
namespace {

constexpr double kBitsPerMegabit = 1024.0 * 1024.0;
// A sample older than this says nothing about the current speed.
constexpr double kStaleSampleSeconds = 10;
// Weight of the newest sample; polled once a second this is an exponential average.
constexpr double kNewSampleWeight = 0.7;

std::int64_t wholeMilliseconds(std::chrono::nanoseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// Compares with the previous sample, so it has to run before sample overwrites the Last values.
// The first sample has no interval to measure and gives 0.
double VPNStats::nextSpeed(const Counters& counters, base::TimePoint now) const {
    if (!LastStatsUpdate) return 0;
    const double dt = std::chrono::duration<double>(now - *LastStatsUpdate).count();
    if (dt <= 0) return CurrentSpeed;
    if (dt >= kStaleSampleSeconds) return 0;
    // Unsigned on purpose: the totals only grow while a client lives.
    const std::uint64_t delta = (counters.first + counters.second) - (LastBytesSent + LastBytesReceived);
    // 1,048,576 bytes in 1 s make 8 here. With a CurrentSpeed of 4 the next line returns 0.7 * 8 +
    // 0.3 * 4 = 6.8; after a speed of 0 the new value counts in full.
    const double instant = static_cast<double>(delta) / dt / kBitsPerMegabit * 8;
    if (CurrentSpeed > 0) return kNewSampleWeight * instant + (1 - kNewSampleWeight) * CurrentSpeed;
    return instant;
}

void VPNStats::sample(const Counters& counters, base::TimePoint now) {
    CurrentSpeed = nextSpeed(counters, now);
    BytesSent = LastBytesSent = counters.first;
    BytesReceived = LastBytesReceived = counters.second;
    LastStatsUpdate = now;
}

nlohmann::json VPNStats::report(bool connected, base::TimePoint now) const {
    nlohmann::json result = {
        {"connected", connected},
        {"bytes_sent", BytesSent},
        {"bytes_received", BytesReceived},
        {"current_speed", CurrentSpeed},
    };
    if (ConnectedAt) {
        result["connected_at"] = base::formatLocalTime(*ConnectedAt, /*fraction=*/false);
        result["uptime"] = base::formatDuration(now - *ConnectedAt);
    }
    // Left out at zero, whereas stats writes the key regardless. A positive latency under a
    // millisecond is truncated to 0 but still written.
    if (Latency.count() > 0) result["latency_ms"] = wholeMilliseconds(Latency);
    return result;
}

nlohmann::json VPNStats::status(bool connected, std::optional<Counters> counters, base::TimePoint now) {
    if (counters) {
        std::unique_lock lock(mu);
        sample(*counters, now);
        return report(connected, now);
    }
    std::shared_lock lock(mu);
    return report(connected, now);
}

nlohmann::json VPNStats::stats() const {
    std::shared_lock lock(mu);
    return {
        {"bytes_sent", BytesSent},
        {"bytes_received", BytesReceived},
        {"current_speed", CurrentSpeed},
        {"latency_ms", wholeMilliseconds(Latency)},
    };
}

void VPNStats::update(std::uint64_t sent, std::uint64_t received, std::chrono::nanoseconds latency) {
    std::unique_lock lock(mu);
    BytesSent = sent;
    BytesReceived = received;
    Latency = latency;
    CurrentSpeed = static_cast<double>(sent + received) * 8 / kBitsPerMegabit;
}

void VPNStats::clear(std::optional<base::TimePoint> connectedAt) {
    std::unique_lock lock(mu);
    ConnectedAt = connectedAt;
    BytesSent = BytesReceived = 0;
    CurrentSpeed = 0;
    // Unset, this makes the next sample give speed 0 and set a new baseline, instead of measuring
    // its interval from a sample of the previous session.
    LastStatsUpdate.reset();
    LastBytesSent = LastBytesReceived = 0;
}

void VPNStats::resetConnected(base::TimePoint now) {
    clear(now);
}

void VPNStats::resetDisconnected() {
    clear(std::nullopt);
}

}  // namespace fernway::app
