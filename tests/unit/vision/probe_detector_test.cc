// Which frames look like probing, and how the detector counts, blocks and forgives over time.
#include <gtest/gtest.h>

#include "vision/probe_detector.h"

namespace fernway::vision {
namespace {

using namespace std::chrono_literals;

TEST(VisionProbeDetector, TellsSuspiciousFrames) {
    struct Case {
        std::uint16_t data, padding;
        bool suspicious;
    };
    const std::vector<Case> cases{
        {0, 0, false},     {0, 1, true},       {0, 100, true},  {0, 101, true},       {10, 20, false},
        {10, 21, true},    {1, 2, false},      {1, 3, true},    {65535, 65535, false}, {40000, 65535, false},
        {100, 0, false},   {32767, 65535, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProbeDetector::suspicious(c.data, c.padding), c.suspicious) << c.data << " " << c.padding;
}

class ProbeClockTest : public ::testing::Test {
protected:
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    ProbeDetector detector{[this] { return now; }};

    // `count` suspicious frames, `gap` apart; whether the last one blocked.
    bool suspiciousFrames(int count, std::chrono::seconds gap) {
        bool blocked = false;
        for (int i = 0; i < count; ++i) {
            now += gap;
            blocked = detector.AnalyzeChunk(0, 101);
        }
        return blocked;
    }
};

TEST_F(ProbeClockTest, TheEleventhWithinAMinuteBlocksForFiveMinutes) {
    EXPECT_FALSE(suspiciousFrames(10, 59s));
    EXPECT_FALSE(detector.IsBlocked());
    EXPECT_TRUE(suspiciousFrames(1, 59s));
    EXPECT_TRUE(detector.IsBlocked());
    now += 5min;
    EXPECT_TRUE(detector.IsBlocked());
    now += 1s;
    EXPECT_FALSE(detector.IsBlocked());
}

TEST_F(ProbeClockTest, AQuietMinuteForgivesTheCount) {
    EXPECT_FALSE(suspiciousFrames(10, 1s));
    now += 61s;
    EXPECT_FALSE(detector.AnalyzeChunk(100, 0));  // a normal frame after the quiet minute resets
    EXPECT_FALSE(suspiciousFrames(10, 1s));
    EXPECT_FALSE(detector.IsBlocked());
    EXPECT_TRUE(suspiciousFrames(1, 1s));
}

// Eleven in all, but the last more than a minute after the one before: the count starts again.
TEST_F(ProbeClockTest, AQuietMinuteWithoutFramesForgivesTheCountToo) {
    EXPECT_FALSE(suspiciousFrames(10, 1s));
    EXPECT_FALSE(suspiciousFrames(1, 61s));
    EXPECT_FALSE(detector.IsBlocked());
    EXPECT_FALSE(suspiciousFrames(9, 1s));
    EXPECT_TRUE(suspiciousFrames(1, 1s));
}

}  // namespace
}  // namespace fernway::vision
