// The neural models: matrix products, weight ranges, and the LSTM's and the ensemble's numbers
// for a fixed seed, checked against reference_models.py, which replays std::mt19937_64 from its
// definition and redoes the arithmetic in Python.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "ml/advanced_ml_models.h"
#include "ml/lstm_network.h"
#include "ml/matrix.h"
#include "ml/transformer_network.h"
#include "unit/obfuscation/constant_engine.h"

namespace fernway::ml {
namespace {

constexpr std::uint64_t kSeed = 42;
constexpr double kTolerance = 1e-12;

// Every fourth value zero, so that skipped rows take part.
std::vector<double> referenceInput() {
    std::vector<double> x(20);
    // Counting from 1 keeps x[0] nonzero at 0.05; indices 3, 7, 11, 15 and 19 are the zeros, and
    // x[18] is the largest at 0.95.
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = i % 4 == 3 ? 0.0 : static_cast<double>(i + 1) / 20.0;
    return x;
}

Matrix twoByThree() {
    Matrix m(2, 3);
    m.Data = {1, 2, 3, 4, 5, 6};
    return m;
}

TEST(Matrix, MulVecIsTheTransposedProduct) {
    const auto m = twoByThree();
    // The starting 100s must vanish, which tells MulVec apart from the accumulating product. One
    // input value per row gives one output per column: 2 * 1 - 1 * 4 = -2 for the first.
    std::vector<double> y = {100, 100, 100};
    m.MulVec(std::vector<double>{2, -1}, y);
    EXPECT_EQ(y, (std::vector<double>{2 - 4, 4 - 5, 6 - 6}));
}

TEST(Matrix, MulVecAccumulateAddsOntoY) {
    const auto m = twoByThree();
    std::vector<double> y = {10, 20, 30};
    m.MulVecAccumulate(std::vector<double>{1, 1}, y);
    // Each column's sum is added to what y held: 10 + 1 + 4 = 15, 20 + 2 + 5 = 27, 30 + 3 + 6 =
    // 39.
    EXPECT_EQ(y, (std::vector<double>{15, 27, 39}));
}

TEST(Matrix, RowsWithZeroInputAreSkipped) {
    // 0 × infinity would be NaN: only a skipped row leaves y finite.
    auto m = twoByThree();
    // Elements 3 to 5 are the second row, the one whose input is 0 in both products below.
    std::fill_n(m.Data.begin() + 3, 3, std::numeric_limits<double>::infinity());
    std::vector<double> y(3);
    m.MulVec(std::vector<double>{1, 0}, y);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3}));
    m.MulVecAccumulate(std::vector<double>{0, 0}, y);
    EXPECT_EQ(y, (std::vector<double>{1, 2, 3}));
}

TEST(Matrix, InitRandomStaysWithinTheGlorotRange) {
    // Glorot's bound, sqrt(6 / (rows + columns)), is about 0.1474 for 20 by 256.
    const double limit = std::sqrt(6.0 / (20 + 256));
    std::mt19937_64 engine(kSeed);
    Matrix m(20, 256);
    m.InitRandom(engine);
    const auto [lowest, highest] = std::ranges::minmax(m.Data);
    EXPECT_GE(lowest, -limit);
    // The range is half open: -limit may be drawn, limit itself may not, as the extreme engines
    // below confirm.
    EXPECT_LT(highest, limit);
    // 5120 draws reach close to both ends.
    EXPECT_LT(lowest, -0.99 * limit);
    EXPECT_GT(highest, 0.99 * limit);
    // Pins the first draw for this seed, so a change in how engine output is scaled shows here
    // even if the values stay in range.
    EXPECT_NEAR(m.Data[0], 0.075241261805125095, kTolerance);

    auto low = test::lowestWeights();
    m.InitRandom(low);
    EXPECT_EQ(m.Data.front(), -limit);
    auto high = test::highestWeights();
    m.InitRandom(high);
    EXPECT_LT(m.Data.back(), limit);
    EXPECT_GT(m.Data.back(), limit * (1 - 1e-15));
}

TEST(LSTMNetwork, MatchesTheReferenceAndKeepsItsState) {
    std::mt19937_64 engine(kSeed);
    // The weights are drawn from the engine here, so the numbers below depend on this seed and on
    // the order of the draws.
    LSTMNetwork lstm(20, 64, engine);
    const auto x = referenceInput();
    const struct {
        double h0, h1, h63;
    } steps[] = {
        {0.024275667409684402, -0.058171554514067865, 0.015983605505172815},
        // The same input again gives other values: the state carried over.
        {0.040759829682626751, -0.085195270857968644, 0.035765796938019602},
    };
    for (const auto& step : steps) {
        const auto h = lstm.Forward(x);
        ASSERT_EQ(h.size(), 64u);
        EXPECT_NEAR(h[0], step.h0, kTolerance);
        EXPECT_NEAR(h[1], step.h1, kTolerance);
        EXPECT_NEAR(h[63], step.h63, kTolerance);
    }
}

TEST(TransformerNetwork, ReturnsItsInput) {
    std::mt19937_64 engine(kSeed);
    std::uniform_real_distribution<double> value(-3, 3);
    std::vector<double> x(64);
    for (double& v : x) v = value(engine);
    TransformerNetwork transformer(64, 2);
    const auto out = transformer.Forward(x);
    EXPECT_EQ(std::vector<double>(out.begin(), out.end()), x);
}

TEST(AdvancedMLModels, ScoreIsTheFirstHiddenValue) {
    // Two engines with one seed give the model and the twin equal weights; a shared engine would
    // hand the twin later draws.
    std::mt19937_64 modelEngine(kSeed), twinEngine(kSeed);
    AdvancedMLModels models(modelEngine);
    LSTMNetwork twin(20, 64, twinEngine);
    const auto x = referenceInput();
    for (const double expected : {0.024275667409684402, 0.040759829682626751}) {
        const auto prediction = models.PredictAdvanced(x);
        EXPECT_NEAR(prediction.predictionScore, expected, kTolerance);
        // The twin advances once per prediction, which keeps its carried state level with the
        // model's; an extra Forward would spoil the second round.
        EXPECT_EQ(prediction.predictionScore, twin.Forward(x)[0]);
        EXPECT_EQ(prediction.accuracy, 0.98);
    }
}

TEST(AdvancedMLModels, UsesTwentyValuesPaddingWithZeros) {
    const auto full = referenceInput();
    std::vector<double> longer = full;
    longer.insert(longer.end(), {9, 9, 9});
    std::vector<double> shorter(full.begin(), full.begin() + 12);
    std::vector<double> zeroFilled = shorter;
    zeroFilled.resize(20);

    const struct {
        const char* name;
        std::vector<double> given, same;
    } cases[] = {
        {"longer vector", longer, full},
        {"shorter vector", shorter, zeroFilled},
        {"empty vector", {}, std::vector<double>(20)},
    };
    for (const auto& c : cases) {
        // Fresh models per row, because a prediction changes the state that the next one starts
        // from; equal seeds leave the input as the one difference.
        std::mt19937_64 first(kSeed), second(kSeed);
        AdvancedMLModels given(first), same(second);
        EXPECT_EQ(given.PredictAdvanced(c.given).predictionScore, same.PredictAdvanced(c.same).predictionScore)
            << c.name;
    }
}

TEST(AdvancedMLModels, SeededFromTheSystemTheyDiffer) {
    AdvancedMLModels first, second;
    const auto x = referenceInput();
    // Both see the same input in a fresh state, so a difference can only come from their weights.
    EXPECT_NE(first.PredictAdvanced(x).predictionScore, second.PredictAdvanced(x).predictionScore);
}

}  // namespace
}  // namespace fernway::ml
