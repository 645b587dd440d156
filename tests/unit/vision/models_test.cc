// The traffic profiles as a table, the size and pause draws, and the padding helpers.
#include <gtest/gtest.h>

#include "vision/padding_model.h"
#include "vision/random.h"
#include "vision/traffic_model.h"

namespace fernway::vision {
namespace {

// Expected sizes and pauses for one profile name. The pauses are plain millisecond counts, so a
// row compares directly with the counts taken from the model's intervals.
struct ProfileRow {
    const char* name;
    std::vector<int> sizes;
    std::vector<int> intervalsMs;
};

// Expected for a name the table lacks. The "ZOOM" row wants these and not the zoom sizes, so the
// lookup minds case.
const std::vector<int> kOtherSizes{2048, 4096, 1024, 8192, 2048};

TEST(VisionTrafficModel, HasEveryProfileOfTheTable) {
    const std::vector<ProfileRow> rows{
        {"zoom", {512, 1024, 512, 512, 1024, 256, 512, 1024, 512}, {20, 15, 20, 10}},
        {"video", {32768, 32768, 32768, 16384, 32768, 32768, 65536, 32768, 32768, 16384}, {100, 100, 100, 50}},
        {"rutube", {32768, 32768, 32768, 16384, 32768, 65536, 32768, 16384}, {30, 30, 20, 10}},
        {"browser", {1024, 2048, 4096, 1024, 512, 8192, 2048, 1024, 16384, 4096, 2048, 1024, 512, 4096, 8192},
         {10, 50, 20, 100, 5, 150}},
        {"download", std::vector<int>(10, 65536), {10, 10, 10, 10}},
        {"vk_video", {16384, 32768, 16384, 8192, 16384, 32768, 32768, 16384, 8192}, {20, 40, 20, 10}},
        {"yandex_disk", {16384, 32768, 65536, 16384, 32768, 4096, 4096, 16384}, {200, 50, 200, 20}},
        {"anything else", kOtherSizes, {50}},
        {"ZOOM", kOtherSizes, {50}},
        {"", kOtherSizes, {50}},
        {"default", kOtherSizes, {50}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TrafficModel model(row.name);
        EXPECT_EQ(model.sizes(), row.sizes);
        std::vector<int> intervals;
        for (auto i : model.intervals()) intervals.push_back(static_cast<int>(i.count()));
        EXPECT_EQ(intervals, row.intervalsMs);
    }
}

TEST(VisionTrafficModel, ChunkSizesGoInTurnWithinTenPercentAndNeverBelow512) {
    TrafficModel model("zoom");
    const auto& sizes = model.sizes();
    // The model moves on one entry per call, so the inner loop must draw exactly once per index;
    // an extra draw would set later checks against the wrong entry. Repeated rounds also cover the
    // wrap from the last entry to the first.
    for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const int size = model.GetNextChunkSize();
            // For 1024 the margin is 102, which allows 922 to 1125. For 512 the lower limit 461 is
            // lifted to 512, and for 256 both limits move up, leaving 512 as the only accepted
            // size.
            EXPECT_GE(size, std::max(512, sizes[i] - sizes[i] / 10));
            EXPECT_LT(size, std::max(513, sizes[i] + sizes[i] / 10));
        }
    }
    TrafficModel download("download");
    // Every entry is 65536 and ten percent more would reach past 72000, so this checks the upper
    // cap.
    for (int i = 0; i < 100; ++i) EXPECT_LE(download.GetNextChunkSize(), 65536);
}

TEST(VisionTrafficModel, PausesArePickedFromTheProfileWithinTwentyPercent) {
    TrafficModel model("browser");
    for (int i = 0; i < 500; ++i) {
        const auto pause = model.GetNextInterval().count();
        // The pick is not predictable, so a pause passes if it suits any interval of the profile:
        // 150 allows 120 to 179, and 5 allows 4 or 5.
        const bool near = std::any_of(model.intervals().begin(), model.intervals().end(), [&](auto interval) {
            const auto ms = interval.count();
            return pause >= ms - ms / 5 && pause < ms + ms / 5;
        });
        EXPECT_TRUE(near) << pause;
    }
}

TEST(VisionRandom, RandomIntStaysInItsRange) {
    EXPECT_EQ(randomInt(7, 7), 7);
    // With the bounds reversed the first argument comes back.
    EXPECT_EQ(randomInt(9, 3), 9);
    bool sawLow = false, sawHigh = false;
    for (int i = 0; i < 20000; ++i) {
        const auto v = randomInt(-10, 10);
        ASSERT_GE(v, -10);
        ASSERT_LE(v, 9);
        sawLow |= v == -10;
        // The upper bound is exclusive, so 9 is the highest draw from -10 to 10.
        sawHigh |= v == 9;
    }
    EXPECT_TRUE(sawLow && sawHigh);
}

TEST(VisionRandom, PaddingRanges) {
    struct Case {
        int min, max;
        bool ok;
        int lengthFrom, lengthTo;  // the length lies in [from, to]
    };
    const std::vector<Case> cases{
        {5, 5, true, 5, 5}, {0, 0, true, 0, 0}, {0, 10, true, 0, 9}, {3, 200, true, 3, 199},
        {-1, 5, false, 0, 0}, {6, 5, false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max);
        for (int i = 0; i < 50; ++i) {
            auto padding = GenerateRandomPadding(c.min, c.max);
            ASSERT_EQ(padding.ok(), c.ok);
            if (!c.ok) {
                EXPECT_EQ(padding.error().text(), "invalid padding size range");
                // A refused range has no padding to measure, so one try is enough.
                break;
            }
            EXPECT_GE(static_cast<int>(padding->size()), c.lengthFrom);
            EXPECT_LE(static_cast<int>(padding->size()), c.lengthTo);
        }
    }
}

TEST(VisionPaddingModel, DrawsBelow256AndKeepsAThousandSizes) {
    PaddingModel model;
    for (int i = 0; i < 2000; ++i) {
        const int size = model.GeneratePaddingSize();
        ASSERT_GE(size, 0);
        ASSERT_LT(size, 256);
        model.RecordPadding(size);
    }
    // Of the 2000 recorded sizes the history keeps 1000.
    EXPECT_EQ(model.historySize(), 1000u);
}

}  // namespace
}  // namespace fernway::vision
