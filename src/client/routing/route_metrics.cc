/*
 * Folds each finished connection into running figures for one destination, all under the record's
 * exclusive lock. Latency and jitter cover only the retained samples, while the request counts and
 * the loss figure cover every recorded call.
 */
#include "client/routing/route_metrics.h"

#include <mutex>

namespace fernway::client {

void RouteMetrics::record(std::chrono::nanoseconds latency, bool success, double bandwidth) {
    std::unique_lock lock(Mu);
    ++TotalRequests;
    ++(success ? SuccessRequests : FailedRequests);

    latencyHistory.push_back(latency);
    if (latencyHistory.size() > maxHistorySize) latencyHistory.pop_front();
    std::chrono::nanoseconds sum{0};
    for (const auto sample : latencyHistory) sum += sample;
    AvgLatency = sum / static_cast<std::int64_t>(latencyHistory.size());
    if (latencyHistory.size() >= 2) {
        // Jitter is the mean absolute step between neighbouring samples: 10, 30 and 20 ms give (20
        // + 10) / 2 = 15 ms.
        std::chrono::nanoseconds jitter{0};
        for (std::size_t i = 1; i < latencyHistory.size(); ++i) jitter += std::chrono::abs(latencyHistory[i] - latencyHistory[i - 1]);
        AvgJitter = jitter / static_cast<std::int64_t>(latencyHistory.size() - 1);
    }

    // A moving average that lets the newest sample count for 30 %.
    if (bandwidth > 0) AvgBandwidth = AvgBandwidth == 0 ? bandwidth : 0.7 * AvgBandwidth + 0.3 * bandwidth;
    // One failure in four requests gives 25.
    PacketLoss = static_cast<double>(FailedRequests) / static_cast<double>(TotalRequests) * 100;
    LastUpdate = std::chrono::system_clock::now();
}

}  // namespace fernway::client
