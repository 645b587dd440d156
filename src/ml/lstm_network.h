// One LSTM cell whose state carries over from call to call, so that a run of inputs leaves a
// trace in what the next input produces.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ml/matrix.h"

namespace fernway::ml {

class LSTMNetwork {
public:
    // Input and hidden weights come from `engine`, input weights first; the bias is zero.
    template <RandomBits64 Engine>
    LSTMNetwork(std::size_t inputs, std::size_t hidden, Engine& engine)
        : inputSize(inputs), hiddenSize(hidden), weightsIH(inputs, 4 * hidden), weightsHH(hidden, 4 * hidden),
          bias(4 * hidden, 0.0), hiddenState(hidden, 0.0), cellState(hidden, 0.0), gatesBuffer(4 * hidden, 0.0) {
        weightsIH.InitRandom(engine);
        weightsHH.InitRandom(engine);
    }

    // One step on `x` (inputSize values). Returns the hidden state, valid until the next call.
    std::span<const double> Forward(std::span<const double> x);

private:
    std::size_t inputSize;
    std::size_t hiddenSize;
    Matrix weightsIH;  // gates in the order input, forget, candidate, output
    Matrix weightsHH;
    std::vector<double> bias;
    std::vector<double> hiddenState;
    std::vector<double> cellState;
    std::vector<double> gatesBuffer;
};

}  // namespace fernway::ml
