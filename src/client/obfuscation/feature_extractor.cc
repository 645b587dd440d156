/*
 * Turns each chunk's size and arrival time into a fixed-order vector of scaled numbers. Every
 * successful call first moves the running averages and the last arrival time, then computes the
 * outputs from the moved values, so results depend on call order and a chunk should be passed
 * once. A mutex keeps concurrent calls from mixing their updates.
 */
#include "client/obfuscation/feature_extractor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace fernway::client {
namespace {

// Chunks are not inspected: every one counts as an entropy of 0.8, and the average moves a tenth
// of the way towards it.
constexpr double kEntropyStep = 0.08;
constexpr double kTypicalPacket = 1500;

double cap(double value) { return std::min(value, 1.0); }

// Sine and cosine of the phase of `seconds` within a period of `period` seconds.
void phase(std::int64_t seconds, std::int64_t period, double& sine, double& cosine) {
    const double angle = 2 * std::numbers::pi * static_cast<double>(seconds % period) / static_cast<double>(period);
    sine = std::sin(angle);
    cosine = std::cos(angle);
}

}  // namespace

// The first pause is measured from construction. clocks is declared before lastPacketTime, so it
// is ready when that initialiser calls it.
FeatureExtractor::FeatureExtractor(FeatureClock clock) : clocks(std::move(clock)), lastPacketTime(clocks.monotonic()) {}

base::Status FeatureExtractor::ExtractFeatures(std::size_t chunkSize, std::span<double> out) {
    if (out.size() < kFeatureCount)
        return base::errorf("feature vector holds {} values, needs at least {}", out.size(), kFeatureCount);

    std::unique_lock lock(mu);
    const auto now = clocks.monotonic();
    const double d = std::chrono::duration<double, std::milli>(now - lastPacketTime).count();
    lastPacketTime = now;
    const double s = static_cast<double>(chunkSize);
    // Averages start at 0 and approach the real level slowly: two chunks of 1500 bytes give 150,
    // then 285.
    avgPacketSize = 0.9 * avgPacketSize + 0.1 * s;
    avgInterval = 0.9 * avgInterval + 0.1 * d;
    avgEntropy = 0.9 * avgEntropy + kEntropyStep;
    const std::int64_t t = std::chrono::floor<std::chrono::seconds>(clocks.wall()).time_since_epoch().count();

    out[0] = s / kTypicalPacket;
    out[1] = cap(d / 1000);
    out[2] = avgPacketSize / kTypicalPacket;
    out[3] = cap(avgInterval / 1000);
    out[4] = direction;
    out[5] = avgEntropy;
    out[6] = cap(s / 10000);
    out[7] = cap(d / 100);
    // Compares with the average that already includes this chunk: a first chunk of 1500 gives
    // (1500 - 150) / 1500 = 0.9.
    out[8] = std::abs(s - avgPacketSize) / kTypicalPacket;
    out[9] = std::abs(d - avgInterval) / 1000;
    // A sine and cosine pair keeps the last second of a period next to the first, where a plain
    // fraction would jump from 1 to 0. The day is counted in UTC.
    phase(t, 3600, out[10], out[11]);
    phase(t, 86400, out[12], out[13]);
    out[14] = static_cast<double>(t % 60) / 60;
    out[15] = cap(s * s / (kTypicalPacket * kTypicalPacket));
    out[16] = cap(d * d / 1'000'000);
    out[17] = cap(d * s / 150'000);
    // Logarithmic scale on which 1500 bytes gives 1 and an empty chunk 0; larger chunks go above
    // 1, as there is no cap.
    out[18] = std::log(1 + s) / std::log(1 + kTypicalPacket);
    out[19] = std::log(1 + d) / std::log(1.0 + 1000);
    std::ranges::fill(out.subspan(kFeatureCount), 0.0);
    return {};
}

}  // namespace fernway::client
