// The twenty numbers the threat model sees for each upward chunk: its size, the pause since the
// previous chunk, running averages of both, and where the moment falls in the hour, day and minute.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <span>

#include "base/error.h"

namespace fernway::client {

// Where the extractor reads the time: pauses from a monotonic clock, the time of day from the
// wall clock. Tests substitute both.
struct FeatureClock {
    std::function<std::chrono::steady_clock::time_point()> monotonic = [] { return std::chrono::steady_clock::now(); };
    std::function<std::chrono::system_clock::time_point()> wall = [] { return std::chrono::system_clock::now(); };
};

class FeatureExtractor {
public:
    static constexpr std::size_t kFeatureCount = 20;

    explicit FeatureExtractor(FeatureClock clock = {});

    // Fills the first kFeatureCount values of `out` and zeroes the rest; fails, leaving `out` and
    // the averages untouched, when `out` is shorter.
    base::Status ExtractFeatures(std::size_t chunkSize, std::span<double> out);

private:
    FeatureClock clocks;
    std::mutex mu;  // over the fields below
    std::chrono::steady_clock::time_point lastPacketTime;
    double avgPacketSize = 0;
    double avgInterval = 0;
    double avgEntropy = 0;
    const double direction = 1.0;  // chunks are only ever seen going up
};

}  // namespace fernway::client
