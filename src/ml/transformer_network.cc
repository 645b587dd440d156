/*
 * Passes a vector through the layers in place: each widens it fourfold into bufFF1, zeroes the
 * negatives and adds the narrowed product back, and every layer uses the same two matrices.
 */
#include "ml/transformer_network.h"

#include <algorithm>
#include <cassert>

namespace fernway::ml {

TransformerNetwork::TransformerNetwork(std::size_t modelWidth, std::size_t layers)
    : dModel(modelWidth), nLayers(layers), ff1(modelWidth, 4 * modelWidth), ff2(4 * modelWidth, modelWidth),
      bufFF1(4 * modelWidth, 0.0), bufOut(modelWidth, 0.0) {}

std::span<const double> TransformerNetwork::Forward(std::span<const double> x) {
    assert(x.size() == dModel);
    // With zero layers this copy is already the result.
    std::ranges::copy(x, bufOut.begin());
    for (std::size_t layer = 0; layer < nLayers; ++layer) {
        ff1.MulVec(bufOut, bufFF1);
        for (double& value : bufFF1) value = std::max(value, 0.0);
        // The residual: the layer's output is added onto its input.
        ff2.MulVecAccumulate(bufFF1, bufOut);
    }
    return bufOut;
}

}  // namespace fernway::ml
