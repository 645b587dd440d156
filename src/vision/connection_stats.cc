/*
 * Updates the counters under an exclusive lock and copies them out under a shared one, so
 * snapshots can run side by side yet never see a half-made update. Errors leave the last activity
 * time untouched.
 */
#include "vision/connection_stats.h"

#include <mutex>

namespace fernway::vision {

void ConnectionStats::RecordSent(std::uint64_t count) {
    std::unique_lock lock(mu);
    bytesSent += count;
    ++chunksSent;
    lastActivity = std::chrono::system_clock::now();
}

void ConnectionStats::RecordReceived(std::uint64_t count) {
    std::unique_lock lock(mu);
    bytesReceived += count;
    ++chunksReceived;
    lastActivity = std::chrono::system_clock::now();
}

void ConnectionStats::RecordError() {
    std::unique_lock lock(mu);
    ++errors;
}

ConnectionStats::Snapshot ConnectionStats::snapshot() const {
    std::shared_lock lock(mu);
    return {bytesSent, bytesReceived, chunksSent, chunksReceived, errors, startTime, lastActivity};
}

}  // namespace fernway::vision
