// Per-destination route measurements that the relay feeds in adaptive mode; shown, never decided on.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <shared_mutex>
#include <string>

namespace fernway::client {

struct RouteMetrics {
    mutable std::shared_mutex Mu;  // guards everything below
    std::string DestAddr;
    std::chrono::system_clock::time_point LastUpdate;
    std::chrono::nanoseconds AvgLatency{0};
    std::chrono::nanoseconds AvgJitter{0};
    double PacketLoss = 0;  // percent
    double AvgBandwidth = 0;
    std::uint64_t TotalRequests = 0;
    std::uint64_t SuccessRequests = 0;
    std::uint64_t FailedRequests = 0;
    std::deque<std::chrono::nanoseconds> latencyHistory;  // oldest first
    std::size_t maxHistorySize = 100;

    // Records one finished connection; takes Mu.
    void record(std::chrono::nanoseconds latency, bool success, double bandwidth);
};

}  // namespace fernway::client
