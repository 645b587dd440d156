// Traffic obfuscation: padding sized by a threat level that the neural models compute from each
// upward chunk, a random pause before a connection's first bytes, and (for callers that want
// them) paced chunked writes and sizes rounded up to 16. Off until enabled. One instance serves
// every connection of a session, so it locks for itself.
//
// Locks, always in this order: `mu`, then the feature extractor's, then the models'.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "client/obfuscation/feature_extractor.h"
#include "client/obfuscation/obfuscator.h"
#include "ml/advanced_ml_models.h"

namespace fernway::client {

// The page shows these under "enabled", "mode", "padding_enabled", "shaping_enabled",
// "timing_enabled", "bytes_obfuscated", "packets_obfuscated", "padding_bytes_carried" and
// "padding_bytes_dropped". The threat level stays inside.
struct ObfuscationStats {
    bool enabled = false;
    std::string mode;
    bool paddingEnabled = false;
    bool shapingEnabled = false;
    bool timingEnabled = false;
    std::uint64_t bytesObfuscated = 0;
    std::uint64_t packetsObfuscated = 0;
    std::uint64_t paddingBytesCarried = 0;
    std::uint64_t paddingBytesDropped = 0;
};

// Writes some bytes and reports how many it took, or fails.
using ShapedWrite = std::function<boost::asio::awaitable<base::Result<std::size_t>>(std::span<const std::uint8_t>)>;

class TrafficObfuscation final : public Obfuscator {
public:
    // Models with weights from the operating system's seed, features on the real clocks.
    TrafficObfuscation();
    TrafficObfuscation(std::unique_ptr<ml::AdvancedMLModels> models, FeatureClock clock);

    void Enable();
    void Disable();
    // "padding", "shaping", "timing" or "all".
    base::Status SetMode(std::string_view newMode);
    // Bytes, 0 <= min <= max <= 1024; the threat level widens this base range.
    base::Status SetPaddingRange(int min, int max);
    // 64 to 65536 bytes.
    base::Status SetChunkSize(int bytes);
    // The pause before a connection's first bytes, 0 <= min <= max <= 1s.
    base::Status SetTimingRange(std::chrono::nanoseconds min, std::chrono::nanoseconds max);

    bool IsEnabled() const override;
    ObfuscationStats GetStats() const;

    std::size_t PaddingFor(std::size_t chunkLength) override;
    void NotePadding(std::size_t carried, std::size_t dropped) override;
    boost::asio::awaitable<void> AddTimingDelay() override;

    // In modes "shaping" and "all": `data` in pieces of at most the chunk size, pausing the chunk
    // delay between pieces; otherwise in one write. Stops at the first failed write.
    boost::asio::awaitable<base::Status> ShapeTraffic(std::span<const std::uint8_t> data, ShapedWrite write) const;
    // `data` followed by random bytes up to the next multiple of 16 (unchanged if the random
    // source fails).
    static std::vector<std::uint8_t> NormalizeTraffic(std::vector<std::uint8_t> data);

private:
    enum class Mode { padding, shaping, timing, all };

    // Under `mu` held for writing.
    void updateThreatLevel(std::size_t chunkSize);

    mutable std::shared_mutex mu;  // over every field below
    bool enabled = false;
    Mode mode = Mode::all;
    std::unique_ptr<ml::AdvancedMLModels> mlModel;
    FeatureExtractor features;
    std::array<double, FeatureExtractor::kFeatureCount> inputVector{};
    double threatLevel = 0;

    const bool paddingEnabled = true;
    int baseMinPadding = 0;
    int baseMaxPadding = 64;
    int currentMinPadding = 0;
    int currentMaxPadding = 64;

    const bool shapingEnabled = true;
    int chunkSize = 1024;
    std::chrono::nanoseconds chunkDelay = std::chrono::milliseconds(10);

    const bool timingEnabled = true;
    std::chrono::nanoseconds minDelay = std::chrono::milliseconds(5);
    std::chrono::nanoseconds maxDelay = std::chrono::milliseconds(50);

    std::uint64_t bytesObfuscated = 0;
    std::uint64_t packetsObfuscated = 0;
    std::uint64_t paddingBytesCarried = 0;
    std::uint64_t paddingBytesDropped = 0;
};

}  // namespace fernway::client
