// The threat score of traffic obfuscation: an LSTM over the traffic features, a transformer over
// its hidden state, and the two averaged. One instance may serve many callers, so it locks for
// itself; every prediction reuses the same buffers.
#pragma once

#include <array>
#include <cstddef>
#include <random>
#include <shared_mutex>
#include <span>

#include "ml/lstm_network.h"
#include "ml/transformer_network.h"

namespace fernway::ml {

struct Prediction {
    double predictionScore = 0;
    double accuracy = 0;
};

class AdvancedMLModels {
public:
    static constexpr std::size_t kInputSize = 20;
    static constexpr std::size_t kHiddenSize = 64;
    static constexpr std::size_t kLayers = 2;
    static constexpr double kAccuracy = 0.98;

    // Weights from an engine seeded by the operating system.
    AdvancedMLModels();
    // Weights from `engine`, so that the same seed gives the same model.
    template <RandomBits64 Engine>
    explicit AdvancedMLModels(Engine& engine) : lstm(kInputSize, kHiddenSize, engine), transformer(kHiddenSize, kLayers) {}

    // Uses the first kInputSize values of `input`, zeros for any it lacks.
    Prediction PredictAdvanced(std::span<const double> input);

private:
    struct OwnEngine {};
    AdvancedMLModels(OwnEngine, std::mt19937_64 engine) : AdvancedMLModels(engine) {}

    std::shared_mutex mu;  // over the networks' state and the buffers
    LSTMNetwork lstm;
    TransformerNetwork transformer;
    std::array<double, kHiddenSize> ensembleBufL{};
    std::array<double, kInputSize> inputBuffer{};
};

}  // namespace fernway::ml
