// Counters of one vision connection, for diagnostics: the relay counts its own bytes.
#pragma once

#include <chrono>
#include <cstdint>
#include <shared_mutex>

namespace fernway::vision {

// Keeps running totals of traffic and errors behind one lock, so that different threads can record
// and read them. Callers get a Snapshot, a plain copy that later updates do not change.
class ConnectionStats {
public:
    using Time = std::chrono::system_clock::time_point;

    // startTime must stay declared before lastActivity, which is initialised from it.
    ConnectionStats() : startTime(std::chrono::system_clock::now()), lastActivity(startTime) {}

    void RecordSent(std::uint64_t count);
    void RecordReceived(std::uint64_t count);
    void RecordError();

    // snapshot() fills this by position, so the field order here and there must change together.
    struct Snapshot {
        std::uint64_t bytesSent, bytesReceived, chunksSent, chunksReceived, errors;
        Time startTime, lastActivity;
    };
    Snapshot snapshot() const;

private:
    mutable std::shared_mutex mu;
    std::uint64_t bytesSent = 0;
    std::uint64_t bytesReceived = 0;
    std::uint64_t chunksSent = 0;
    std::uint64_t chunksReceived = 0;
    std::uint64_t errors = 0;
    Time startTime;
    Time lastActivity;
};

}  // namespace fernway::vision
