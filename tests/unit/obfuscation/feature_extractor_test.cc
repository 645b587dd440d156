// The twenty features for chunks of known size at known times.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "client/obfuscation/feature_extractor.h"
#include "unit/obfuscation/fake_clock.h"

namespace fernway::client {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr double kTolerance = 1e-12;

struct Step {
    std::size_t size;
    milliseconds pause;
    std::int64_t unixTime;
    std::vector<double> features;
};

// Sizes and pauses above and below the caps; times on clean phases of the hour, day and minute
// (the sines and cosines from Python's math module).
const Step kSteps[] = {
    {3000, milliseconds(250), 1'728'022'500,  // 900 s into the hour, 22500 s into the day
     {2, 0.25, 0.2, 0.025, 1, 0.08, 0.3, 1, 1.8, 0.225, 1.0, 6.123233995736766e-17, 0.9978589232386035,
      -0.06540312923014314, 0, 1, 0.0625, 1, std::log(3001.0) / std::log(1501.0), std::log(251.0) / std::log(1001.0)}},
    {150, milliseconds(2000), 1'728'043'245,  // 45 s into the hour and the minute
     {0.1, 1, 0.19, 0.2225, 1, 0.152, 0.015, 1, 0.09, 1.7775, 0.07845909572784494, 0.996917333733128,
      -0.0032724865065260774, -0.9999946454016965, 0.75, 0.01, 1, 1, std::log(151.0) / std::log(1501.0),
      std::log(2001.0) / std::log(1001.0)}},
    {0, milliseconds(0), 1'728'043'245,
     {0, 0, 0.171, 0.20025, 1, 0.2168, 0, 0, 0.171, 0.20025, 0.07845909572784494, 0.996917333733128,
      -0.0032724865065260774, -0.9999946454016965, 0.75, 0, 0, 0, 0, 0}},
};

// Moves the clocks on to where the table's step `step` happens.
void reachStep(test::FakeClock& clock, std::size_t step) {
    clock.monotonic += kSteps[step].pause;
    clock.wall = std::chrono::system_clock::time_point(seconds(kSteps[step].unixTime));
}

void expectFeatures(const std::vector<double>& got, const std::vector<double>& expected, std::size_t step) {
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], kTolerance) << "step " << step << ", feature " << i;
}

TEST(FeatureExtractor, FeaturesFollowSizesPausesAndTime) {
    test::FakeClock clock;
    FeatureExtractor extractor(clock.clock());
    std::vector<double> out(20);
    for (std::size_t step = 0; step < std::size(kSteps); ++step) {
        reachStep(clock, step);
        ASSERT_TRUE(extractor.ExtractFeatures(kSteps[step].size, out).ok());
        expectFeatures(out, kSteps[step].features, step);
    }
}

TEST(FeatureExtractor, ValuesBeyondTwentyAreZeroed) {
    test::FakeClock clock;
    FeatureExtractor extractor(clock.clock());
    std::vector<double> out(24, 7.0);
    reachStep(clock, 0);
    ASSERT_TRUE(extractor.ExtractFeatures(kSteps[0].size, out).ok());
    expectFeatures(out, kSteps[0].features, 0);
    EXPECT_EQ(std::vector<double>(out.begin() + 20, out.end()), std::vector<double>(4, 0.0));
}

TEST(FeatureExtractor, ShortVectorIsRefusedAndChangesNothing) {
    test::FakeClock clock;
    FeatureExtractor extractor(clock.clock());
    std::vector<double> shortOut(19, 7.0);
    reachStep(clock, 0);

    const auto refused = extractor.ExtractFeatures(kSteps[0].size, shortOut);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "feature vector holds 19 values, needs at least 20");
    EXPECT_EQ(shortOut, std::vector<double>(19, 7.0));

    // The pause and the averages are as if the refused call never happened.
    std::vector<double> out(20);
    ASSERT_TRUE(extractor.ExtractFeatures(kSteps[0].size, out).ok());
    expectFeatures(out, kSteps[0].features, 0);
}

}  // namespace
}  // namespace fernway::client
