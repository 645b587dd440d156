/*
 * Advances the cell by one step: four rows of gate sums come from the input and the previous
 * hidden state, and then both states are updated in place.
 */
#include "ml/lstm_network.h"

#include <cassert>
#include <cmath>

namespace fernway::ml {
namespace {

double sigmoid(double v) { return 1 / (1 + std::exp(-v)); }

}  // namespace

std::span<const double> LSTMNetwork::Forward(std::span<const double> x) {
    assert(x.size() == inputSize);
    weightsIH.MulVec(x, gatesBuffer);
    // Must come before the loop, which overwrites the hidden state read here.
    weightsHH.MulVecAccumulate(hiddenState, gatesBuffer);
    const std::size_t h = hiddenSize;
    for (std::size_t i = 0; i < h; ++i) {
        const double inputGate = sigmoid(gatesBuffer[i] + bias[i]);
        const double forgetGate = sigmoid(gatesBuffer[h + i] + bias[h + i]);
        const double candidate = std::tanh(gatesBuffer[2 * h + i] + bias[2 * h + i]);
        const double outputGate = sigmoid(gatesBuffer[3 * h + i] + bias[3 * h + i]);
        // With all sums at zero the gates are 0.5 and the candidate 0, so a cell of 0.8 falls to
        // 0.4.
        cellState[i] = inputGate * candidate + forgetGate * cellState[i];
        hiddenState[i] = outputGate * std::tanh(cellState[i]);
    }
    return hiddenState;
}

}  // namespace fernway::ml
