// Traffic obfuscation's settings, the padding it asks for per chunk, its totals and log lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "client/obfuscation/traffic_obfuscation.h"
#include "support/log_capture.h"
#include "unit/obfuscation/constant_engine.h"
#include "unit/obfuscation/fake_clock.h"

namespace fernway::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::size_t kChunk = 1000;

// A model whose score stays below every threshold (all weights at the bottom of their range),
// on clocks that stand still.
struct LowThreat {
    test::FakeClock clock;
    test::ConstantEngine engine = test::lowestWeights();
    TrafficObfuscation obfuscation{std::make_unique<ml::AdvancedMLModels>(engine), clock.clock()};
};

struct PaddingRun {
    // Starts at the largest value so that the first padding replaces it; a run of no chunks leaves
    // lowest above highest.
    std::size_t lowest = SIZE_MAX;
    std::size_t highest = 0;
    std::uint64_t total = 0;
};

PaddingRun padChunks(TrafficObfuscation& obfuscation, int chunks) {
    PaddingRun run;
    for (int i = 0; i < chunks; ++i) {
        const auto padding = obfuscation.PaddingFor(kChunk);
        run.lowest = std::min(run.lowest, padding);
        run.highest = std::max(run.highest, padding);
        run.total += padding;
    }
    return run;
}

TEST(TrafficObfuscation, StartsDisabledWithItsDefaults) {
    TrafficObfuscation obfuscation;
    EXPECT_FALSE(obfuscation.IsEnabled());
    const auto stats = obfuscation.GetStats();
    EXPECT_FALSE(stats.enabled);
    EXPECT_EQ(stats.mode, "all");
    EXPECT_TRUE(stats.paddingEnabled);
    EXPECT_TRUE(stats.shapingEnabled);
    EXPECT_TRUE(stats.timingEnabled);
    EXPECT_EQ(stats.bytesObfuscated, 0u);
    EXPECT_EQ(stats.packetsObfuscated, 0u);
    EXPECT_EQ(stats.paddingBytesCarried, 0u);
    EXPECT_EQ(stats.paddingBytesDropped, 0u);
}

TEST(TrafficObfuscation, DisabledAsksNoPaddingAndCountsNothing) {
    LowThreat low;
    ASSERT_TRUE(low.obfuscation.SetMode("padding").ok());
    EXPECT_EQ(padChunks(low.obfuscation, 50).highest, 0u);
    // Switched on and off with no chunk between, so the totals must still be zero although the
    // object has been enabled once.
    low.obfuscation.Enable();
    low.obfuscation.Disable();
    EXPECT_EQ(padChunks(low.obfuscation, 50).highest, 0u);
    EXPECT_EQ(low.obfuscation.GetStats().packetsObfuscated, 0u);
    EXPECT_EQ(low.obfuscation.GetStats().bytesObfuscated, 0u);
}

TEST(TrafficObfuscation, OnlyPaddingModesPadButEveryModeCounts) {
    const struct {
        const char* mode;
        bool pads;
    } cases[] = {{"padding", true}, {"all", true}, {"shaping", false}, {"timing", false}};
    constexpr int kChunks = 200;
    for (const auto& c : cases) {
        LowThreat low;
        ASSERT_TRUE(low.obfuscation.SetMode(c.mode).ok());
        low.obfuscation.Enable();
        const auto run = padChunks(low.obfuscation, kChunks);
        if (c.pads) {
            EXPECT_LE(run.highest, 64u) << c.mode;
            EXPECT_GT(run.highest, 0u) << c.mode;  // 200 draws of 0..64 are never all zero
        } else {
            EXPECT_EQ(run.highest, 0u) << c.mode;
        }
        const auto stats = low.obfuscation.GetStats();
        EXPECT_EQ(stats.packetsObfuscated, std::uint64_t{kChunks}) << c.mode;
        EXPECT_EQ(stats.bytesObfuscated, kChunks * kChunk + run.total) << c.mode;
    }
}

TEST(TrafficObfuscation, PaddingRangeIsCheckedAndBoundsThePadding) {
    const std::string rule = " (must be 0 <= min <= max <= 1024)";
    const struct {
        int min, max;
        std::string error;
        // The first row expects 0, not 10: a range whose ends meet adds nothing. Refused rows
        // expect 3 and 4, the range set beforehand.
        std::size_t lowest, highest;  // bounds of the padding afterwards
        // With near-even draws from 5-9, the chance that 100 chunks miss one given end is about
        // 0.8^100, or 2 in 10 billion; for 3-4 it is far smaller. The 0-1024 row has 256 possible
        // values, too many for 100 chunks to meet both ends reliably.
        bool reached;                 // whether 100 chunks surely meet both bounds
    } cases[] = {
        {10, 10, "", 0, 0, true},
        {5, 9, "", 5, 9, true},
        {0, 1024, "", 0, 255, false},  // one random byte decides
        {-1, 10, "invalid padding range: min=-1, max=10" + rule, 3, 4, true},
        {20, 10, "invalid padding range: min=20, max=10" + rule, 3, 4, true},
        {0, 1025, "invalid padding range: min=0, max=1025" + rule, 3, 4, true},
    };
    for (const auto& c : cases) {
        LowThreat low;
        ASSERT_TRUE(low.obfuscation.SetMode("padding").ok());
        // A known range to fall back on: after a refused call the padding must still lie in 3-4,
        // which shows that the refused bounds did not take effect.
        ASSERT_TRUE(low.obfuscation.SetPaddingRange(3, 4).ok());
        low.obfuscation.Enable();
        // Capturing starts after the setup, because setting 3-4 and enabling both write log lines
        // that would upset the exact comparisons.
        test::LogCapture logs;
        const auto set = low.obfuscation.SetPaddingRange(c.min, c.max);
        if (c.error.empty()) {
            ASSERT_TRUE(set.ok()) << c.min << "-" << c.max;
            EXPECT_EQ(logs.lines(), std::vector<std::string>{fmt::format(
                                        "[TrafficObfuscation] Padding range set to {}-{} bytes", c.min, c.max)});
        } else {
            ASSERT_FALSE(set.ok()) << c.min << "-" << c.max;
            EXPECT_EQ(set.error().text(), c.error);
            EXPECT_TRUE(logs.lines().empty());
        }
        const auto run = padChunks(low.obfuscation, 100);
        EXPECT_GE(run.lowest, c.lowest) << c.min << "-" << c.max;
        EXPECT_LE(run.highest, c.highest) << c.min << "-" << c.max;
        if (c.reached) {
            // Both ends occur: the range includes its maximum.
            EXPECT_EQ(run.lowest, c.lowest) << c.min << "-" << c.max;
            EXPECT_EQ(run.highest, c.highest) << c.min << "-" << c.max;
        }
    }
}

TEST(TrafficObfuscation, ThreatLevelWidensThePaddingRange) {
    // Weights at the top of their range drive the score towards 1. A twin model and extractor
    // on the same clocks give the scores, from which the test follows the threat level.
    test::FakeClock clock;
    auto engine = test::highestWeights(), twinEngine = test::highestWeights();
    TrafficObfuscation obfuscation(std::make_unique<ml::AdvancedMLModels>(engine), clock.clock());
    ml::AdvancedMLModels twinModel(twinEngine);
    FeatureExtractor twinFeatures(clock.clock());
    ASSERT_TRUE(obfuscation.SetMode("padding").ok());
    // With a base range of 0-0: nothing when low, 20-100 when raised, 100-355 when high.
    ASSERT_TRUE(obfuscation.SetPaddingRange(0, 0).ok());
    obfuscation.Enable();

    double threat = 0;
    std::array<int, 3> chunksPerBand{};
    std::array<double, FeatureExtractor::kFeatureCount> features{};
    for (int chunk = 0; chunk < 30; ++chunk) {
        // Moves once per chunk, before either extractor reads it, so both see the same 30 ms
        // pause.
        clock.monotonic += milliseconds(30);
        ASSERT_TRUE(twinFeatures.ExtractFeatures(kChunk, features).ok());
        // Four fifths of the old value plus a fifth of the new score. With scores of exactly 1 it
        // would run 0.2, 0.36, 0.488, 0.590, 0.672, 0.738, passing 0.4 on the third chunk and 0.7
        // on the sixth; lower scores take longer, for which 30 chunks leave room.
        threat = 0.8 * threat + 0.2 * twinModel.PredictAdvanced(features).predictionScore;
        // Compared with a threat that already includes this chunk's score, so the level must be
        // updated before the padding is drawn.
        const auto padding = obfuscation.PaddingFor(kChunk);
        if (threat > 0.7) {
            ++chunksPerBand[2];
            EXPECT_GE(padding, 100u) << "chunk " << chunk << ", threat " << threat;
            // 355 is the floor of 100 plus 255, the most that one random byte can add.
            EXPECT_LE(padding, 355u) << "chunk " << chunk << ", threat " << threat;
        } else if (threat > 0.4) {
            // A threat of exactly 0.7 belongs here, as both comparisons are strict; a padding of
            // 100 is valid in this band and in the one above.
            ++chunksPerBand[1];
            EXPECT_GE(padding, 20u) << "chunk " << chunk << ", threat " << threat;
            EXPECT_LE(padding, 100u) << "chunk " << chunk << ", threat " << threat;
        } else {
            ++chunksPerBand[0];
            EXPECT_EQ(padding, 0u) << "chunk " << chunk << ", threat " << threat;
        }
    }
    // The run passes through all three bands.
    EXPECT_GT(chunksPerBand[0], 0);
    // Without these counts, a score that stayed low would skip the checks of the upper bands
    // unnoticed.
    EXPECT_GT(chunksPerBand[1], 0);
    EXPECT_GT(chunksPerBand[2], 0);
}

TEST(TrafficObfuscation, ModeIsOneOfFour) {
    TrafficObfuscation obfuscation;
    test::LogCapture logs;
    // The order matters: timing comes last, and the refused modes below must leave it in place.
    for (const char* mode : {"padding", "shaping", "all", "timing"}) {
        ASSERT_TRUE(obfuscation.SetMode(mode).ok()) << mode;
        EXPECT_EQ(obfuscation.GetStats().mode, mode);
    }
    // Names are matched exactly, case included, and a refusal leaves the mode as it was.
    for (const char* mode : {"aggressive", "Padding", ""}) {
        const auto set = obfuscation.SetMode(mode);
        ASSERT_FALSE(set.ok()) << mode;
        EXPECT_EQ(set.error().text(), "mode must be 'padding', 'shaping', 'timing', or 'all'");
        EXPECT_EQ(obfuscation.GetStats().mode, "timing");
    }
    // Unlike the range and size setters, SetMode logs nothing, whether it accepts or refuses.
    EXPECT_TRUE(logs.lines().empty());
}

TEST(TrafficObfuscation, ChunkSizeMustBeBetween64And65536) {
    TrafficObfuscation obfuscation;
    test::LogCapture logs;
    // One below and one above the limits, then zero and a negative value; 64 and 65536 themselves
    // are accepted further down.
    for (const int bytes : {63, 65537, 0, -64}) {
        const auto set = obfuscation.SetChunkSize(bytes);
        ASSERT_FALSE(set.ok()) << bytes;
        EXPECT_EQ(set.error().text(), "chunk size must be between 64 and 65536 bytes");
    }
    for (const int bytes : {64, 65536}) EXPECT_TRUE(obfuscation.SetChunkSize(bytes).ok()) << bytes;
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{"[TrafficObfuscation] Chunk size set to 64 bytes",
                                                      "[TrafficObfuscation] Chunk size set to 65536 bytes"}));
}

TEST(TrafficObfuscation, TimingRangeMustLieWithinOneSecond) {
    const std::string rule = " (must be 0 <= min <= max <= 1s)";
    // Both limits are inclusive, and min may equal max, even at 0 or at 1 s; 1001 ms is refused
    // for a single millisecond too many. Durations print in a fitting unit with fractions kept:
    // 1500 microseconds as 1.5ms, 1001 ms as 1.001s.
    const struct {
        nanoseconds min, max;
        std::string outcome;  // the error, or the log line
    } cases[] = {
        {nanoseconds(0), seconds(2), "invalid timing range: min=0s, max=2s" + rule},
        {milliseconds(-1), milliseconds(5), "invalid timing range: min=-1ms, max=5ms" + rule},
        {milliseconds(20), milliseconds(10), "invalid timing range: min=20ms, max=10ms" + rule},
        {milliseconds(500), milliseconds(1001), "invalid timing range: min=500ms, max=1.001s" + rule},
        {nanoseconds(0), nanoseconds(0), "[TrafficObfuscation] Timing range set to 0s-0s"},
        {std::chrono::microseconds(1500), seconds(1), "[TrafficObfuscation] Timing range set to 1.5ms-1s"},
        {seconds(1), seconds(1), "[TrafficObfuscation] Timing range set to 1s-1s"},
    };
    for (const auto& c : cases) {
        TrafficObfuscation obfuscation;
        test::LogCapture logs;
        const auto set = obfuscation.SetTimingRange(c.min, c.max);
        // An outcome on the wrong side still fails: a range accepted by mistake puts its log line
        // against the error text, and the reverse likewise.
        if (set.ok()) {
            EXPECT_EQ(logs.lines(), std::vector<std::string>{c.outcome});
        } else {
            EXPECT_EQ(set.error().text(), c.outcome);
            EXPECT_TRUE(logs.lines().empty()) << c.outcome;
        }
    }
}

TEST(TrafficObfuscation, EnableAndDisableAreLogged) {
    TrafficObfuscation obfuscation;
    test::LogCapture logs;
    obfuscation.Enable();
    EXPECT_TRUE(obfuscation.IsEnabled());
    ASSERT_TRUE(obfuscation.SetMode("timing").ok());
    // Enabling again while enabled logs another line, with the mode now in force.
    obfuscation.Enable();
    obfuscation.Disable();
    EXPECT_FALSE(obfuscation.IsEnabled());
    EXPECT_FALSE(obfuscation.GetStats().enabled);
    EXPECT_EQ(logs.lines(), (std::vector<std::string>{
                                "[TrafficObfuscation] \u2705 AI Traffic obfuscation enabled (mode: all)",
                                "[TrafficObfuscation] \u2705 AI Traffic obfuscation enabled (mode: timing)",
                                "[TrafficObfuscation] Traffic obfuscation disabled",
                            }));
}

TEST(TrafficObfuscation, PaddingOutcomesAreTotalled) {
    TrafficObfuscation obfuscation;
    // First the bytes carried, then those dropped: 40 + 0 + 7 = 47 and 0 + 25 + 3 = 28. The object
    // was not enabled, so these totals do not depend on the switch.
    obfuscation.NotePadding(40, 0);
    obfuscation.NotePadding(0, 25);
    obfuscation.NotePadding(7, 3);
    const auto stats = obfuscation.GetStats();
    EXPECT_EQ(stats.paddingBytesCarried, 47u);
    EXPECT_EQ(stats.paddingBytesDropped, 28u);
    // Padding outcomes are not chunks.
    EXPECT_EQ(stats.packetsObfuscated, 0u);
    EXPECT_EQ(stats.bytesObfuscated, 0u);
}

}  // namespace
}  // namespace fernway::client
