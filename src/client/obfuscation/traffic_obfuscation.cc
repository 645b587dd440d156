/*
 * Decides how much padding a chunk should get, how long to pause before sending and how to cut a
 * buffer into pieces, as the on switch, the mode and a flag per technique allow. PaddingFor also
 * scores each chunk with the model, and the smoothed score widens the padding range used for that
 * same chunk. The caller reports through NotePadding what became of the padding. Settings, threat
 * level and counters share one reader-writer lock, and the coroutines copy what they need and
 * release it before they suspend.
 */
#include "client/obfuscation/traffic_obfuscation.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/duration_text.h"
#include "base/log.h"
#include "crypto/secure_random.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using std::chrono::nanoseconds;

// The order must match the values of Mode: SetMode casts an index here to a Mode, and Enable and
// GetStats index with the mode.
constexpr std::array<std::string_view, 4> kModeNames = {"padding", "shaping", "timing", "all"};
constexpr int kMaxPadding = 1024;
constexpr int kMinChunkSize = 64;
constexpr int kMaxChunkSize = 65536;
constexpr nanoseconds kMaxDelay = std::chrono::seconds(1);

// How far above the base range the threat level pushes the padding range.
struct Widening {
    double above;
    int toMin;
    int toMax;
};
// Highest threshold first, because the search stops at the first row exceeded. The comparison is
// strict, so a level of exactly 0.7 gets the second row.
constexpr std::array<Widening, 2> kWidenings = {{{0.7, 100, 500}, {0.4, 20, 100}}};

// min + r mod (max - min + 1) for one random byte r (so at most min + 255); min when the draw
// fails; 0 for an empty or inverted range.
std::size_t drawPadding(int min, int max) {
    if (min >= max) return 0;
    std::array<std::uint8_t, 1> r{};
    if (!crypto::secureRandom(r)) return static_cast<std::size_t>(min);
    // For 20 to 100 the span is 81, so a byte of 200 gives 20 + 200 mod 81 = 58.
    return static_cast<std::size_t>(min + r[0] % (max - min + 1));
}

asio::awaitable<void> sleepFor(nanoseconds pause) {
    asio::steady_timer timer(co_await asio::this_coro::executor, pause);
    // A cancelled pause ends early; whatever comes next sees the cancellation.
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

}  // namespace

TrafficObfuscation::TrafficObfuscation()
    : TrafficObfuscation(std::make_unique<ml::AdvancedMLModels>(), FeatureClock{}) {}

// The models pointer must not be null, since updateThreatLevel dereferences it without a check.
TrafficObfuscation::TrafficObfuscation(std::unique_ptr<ml::AdvancedMLModels> models, FeatureClock clock)
    : mlModel(std::move(models)), features(std::move(clock)) {}

void TrafficObfuscation::Enable() {
    std::unique_lock lock(mu);
    enabled = true;
    base::logf("[TrafficObfuscation] ✅ AI Traffic obfuscation enabled (mode: {})",
               kModeNames[static_cast<std::size_t>(mode)]);
}

void TrafficObfuscation::Disable() {
    std::unique_lock lock(mu);
    enabled = false;
    base::logf("[TrafficObfuscation] Traffic obfuscation disabled");
}

// An unknown name leaves the mode unchanged. Choosing a mode is not enough to make a technique
// act: its own flag and the enabled switch must be set too.
base::Status TrafficObfuscation::SetMode(std::string_view newMode) {
    const auto found = std::ranges::find(kModeNames, newMode);
    if (found == kModeNames.end()) return base::errorf("mode must be 'padding', 'shaping', 'timing', or 'all'");
    std::unique_lock lock(mu);
    mode = static_cast<Mode>(found - kModeNames.begin());
    return {};
}

base::Status TrafficObfuscation::SetPaddingRange(int min, int max) {
    if (min < 0 || min > max || max > kMaxPadding)
        return base::errorf("invalid padding range: min={}, max={} (must be 0 <= min <= max <= {})", min, max,
                            kMaxPadding);
    std::unique_lock lock(mu);
    // The current range is only a working copy that updateThreatLevel derives again from the base
    // for each chunk. The limit of 1024 applies to the base, so widening can lift the current
    // maximum to 1524.
    baseMinPadding = currentMinPadding = min;
    baseMaxPadding = currentMaxPadding = max;
    base::logf("[TrafficObfuscation] Padding range set to {}-{} bytes", min, max);
    return {};
}

base::Status TrafficObfuscation::SetChunkSize(int bytes) {
    if (bytes < kMinChunkSize || bytes > kMaxChunkSize)
        return base::errorf("chunk size must be between {} and {} bytes", kMinChunkSize, kMaxChunkSize);
    std::unique_lock lock(mu);
    chunkSize = bytes;
    base::logf("[TrafficObfuscation] Chunk size set to {} bytes", bytes);
    return {};
}

base::Status TrafficObfuscation::SetTimingRange(nanoseconds min, nanoseconds max) {
    if (min < nanoseconds::zero() || min > max || max > kMaxDelay)
        return base::errorf("invalid timing range: min={}, max={} (must be 0 <= min <= max <= {})",
                            base::formatDuration(min), base::formatDuration(max), base::formatDuration(kMaxDelay));
    std::unique_lock lock(mu);
    minDelay = min;
    maxDelay = max;
    base::logf("[TrafficObfuscation] Timing range set to {}-{}", base::formatDuration(min), base::formatDuration(max));
    return {};
}

bool TrafficObfuscation::IsEnabled() const {
    std::shared_lock lock(mu);
    return enabled;
}

// One shared lock covers the whole copy, so the counters and settings belong to the same moment.
ObfuscationStats TrafficObfuscation::GetStats() const {
    std::shared_lock lock(mu);
    return {.enabled = enabled,
            .mode = std::string(kModeNames[static_cast<std::size_t>(mode)]),
            .paddingEnabled = paddingEnabled,
            .shapingEnabled = shapingEnabled,
            .timingEnabled = timingEnabled,
            .bytesObfuscated = bytesObfuscated,
            .packetsObfuscated = packetsObfuscated,
            .paddingBytesCarried = paddingBytesCarried,
            .paddingBytesDropped = paddingBytesDropped};
}

// The caller must hold mu exclusively, as this writes the shared input vector, the threat level
// and the current range.
void TrafficObfuscation::updateThreatLevel(std::size_t chunkLength) {
    // The vector always holds enough values, so extraction cannot fail here.
    if (!features.ExtractFeatures(chunkLength, inputVector)) return;
    const double score = mlModel->PredictAdvanced(inputVector).predictionScore;
    // Smoothing keeps one odd chunk from switching the range: starting from 0, scores of 1 give
    // 0.2, 0.36, 0.488, so the lower threshold is passed at the third chunk.
    threatLevel = 0.8 * threatLevel + 0.2 * score;

    // Starting from the base each time keeps widenings from adding up and lets the range shrink
    // again when the level falls. A base of 0 to 100 becomes 20 to 200 at level 0.5 and 100 to 600
    // at level 0.8.
    currentMinPadding = baseMinPadding;
    currentMaxPadding = baseMaxPadding;
    for (const auto& widening : kWidenings) {
        if (threatLevel > widening.above) {
            currentMinPadding = baseMinPadding + widening.toMin;
            currentMaxPadding = baseMaxPadding + widening.toMax;
            break;
        }
    }
}

// Takes the lock twice so that the random draw happens outside it. The range is copied under the
// first lock, so a setting changed in between does not affect this chunk, which is still counted.
// While enabled, chunks steer the threat level and are counted even in modes that do not pad.
std::size_t TrafficObfuscation::PaddingFor(std::size_t chunkLength) {
    std::optional<std::pair<int, int>> paddingRange;
    {
        std::unique_lock lock(mu);
        if (!enabled) return 0;
        updateThreatLevel(chunkLength);
        if (paddingEnabled && (mode == Mode::padding || mode == Mode::all))
            paddingRange.emplace(currentMinPadding, currentMaxPadding);
    }
    const std::size_t padding = paddingRange ? drawPadding(paddingRange->first, paddingRange->second) : 0;
    std::unique_lock lock(mu);
    // Counts the padding asked for; how much of it really travelled is known only later, through
    // NotePadding.
    bytesObfuscated += chunkLength + padding;
    ++packetsObfuscated;
    return padding;
}

void TrafficObfuscation::NotePadding(std::size_t carried, std::size_t dropped) {
    std::unique_lock lock(mu);
    paddingBytesCarried += carried;
    paddingBytesDropped += dropped;
}

asio::awaitable<void> TrafficObfuscation::AddTimingDelay() {
    nanoseconds low{}, high{};
    {
        // The lock lives in this inner block because the coroutine may resume on another thread,
        // and a shared_mutex must be released by the thread that took it.
        std::shared_lock lock(mu);
        if (!enabled || !timingEnabled || (mode != Mode::timing && mode != Mode::all)) co_return;
        low = minDelay;
        high = maxDelay;
    }
    if (high <= low) co_return;
    std::array<std::uint8_t, 8> drawn{};
    // When no random bytes are to be had, the data goes out without a pause.
    if (!crypto::secureRandom(drawn)) co_return;
    // Byte 0 gives low and 255 gives high. For 10 to 50 ms, a byte of 51 gives 10 + 40 * 51 / 255
    // = 18 ms.
    co_await sleepFor(low + (high - low) * drawn[0] / 255);
}

asio::awaitable<base::Status> TrafficObfuscation::ShapeTraffic(std::span<const std::uint8_t> data,
                                                               ShapedWrite write) const {
    // Stays 0 when shaping does not apply, which selects the single write below; SetChunkSize
    // accepts nothing under 64, so 0 cannot be a size set there.
    std::size_t piece = 0;
    nanoseconds pause{};
    {
        std::shared_lock lock(mu);
        if (enabled && shapingEnabled && (mode == Mode::shaping || mode == Mode::all)) {
            piece = static_cast<std::size_t>(chunkSize);
            pause = chunkDelay;
        }
    }
    if (piece == 0) {
        auto written = co_await write(data);
        if (!written) co_return written.error();
        co_return base::Status{};
    }
    // With pieces of 64, 150 bytes go out as 64, 64 and 22 when each write takes all it is given.
    // After a partial write the next piece starts at the first byte not taken. Empty data makes no
    // write and succeeds.
    for (std::size_t offset = 0; offset < data.size();) {
        auto written = co_await write(data.subspan(offset, std::min(piece, data.size() - offset)));
        if (!written) co_return written.error();
        // A writer that takes nothing would have this loop spin for ever.
        if (*written == 0) co_return base::errorf("short write");
        // The min keeps offset within the data even if the writer reports more than it was given;
        // otherwise the unsigned subtraction would wrap.
        offset += std::min(*written, data.size() - offset);
        // Pauses fall only between pieces, never after the last.
        if (offset < data.size() && pause > nanoseconds::zero()) co_await sleepFor(pause);
    }
    co_return base::Status{};
}

// Fills the data with random bytes up to a multiple of 16: 17 bytes become 32, while 16 or 0 stay
// as they are. The result does not record the original length, so a caller who needs it must keep
// it.
std::vector<std::uint8_t> TrafficObfuscation::NormalizeTraffic(std::vector<std::uint8_t> data) {
    const std::size_t length = data.size();
    const std::size_t rounded = (length + 15) / 16 * 16;
    if (rounded == length) return data;
    data.resize(rounded);
    // If the draw fails, the added bytes are cut off again, so the data comes back unchanged
    // instead of ending in zeros.
    if (!crypto::secureRandom(std::span(data).subspan(length))) data.resize(length);
    return data;
}

}  // namespace fernway::client
