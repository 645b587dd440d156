/*
 * Scores one feature vector by running it through the LSTM, running the resulting hidden state
 * through the transformer and averaging the two. Because the LSTM keeps its state, the score also
 * depends on earlier calls.
 */
#include "ml/advanced_ml_models.h"

#include <algorithm>
#include <mutex>

namespace fernway::ml {
namespace {

std::mt19937_64 seededEngine() {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
}

}  // namespace

AdvancedMLModels::AdvancedMLModels() : AdvancedMLModels(OwnEngine{}, seededEngine()) {}

Prediction AdvancedMLModels::PredictAdvanced(std::span<const double> input) {
    // Exclusive, not shared, because even a prediction rewrites the LSTM state and the buffers.
    std::unique_lock lock(mu);
    const auto given = input.first(std::min(input.size(), kInputSize));
    std::ranges::copy(given, inputBuffer.begin());
    std::fill(inputBuffer.begin() + static_cast<std::ptrdiff_t>(given.size()), inputBuffer.end(), 0.0);

    const auto hidden = lstm.Forward(inputBuffer);
    const auto transformed = transformer.Forward(hidden);
    for (std::size_t j = 0; j < kHiddenSize; ++j) ensembleBufL[j] = 0.5 * hidden[j] + 0.5 * transformed[j];
    return {ensembleBufL[0], kAccuracy};
}

}  // namespace fernway::ml
