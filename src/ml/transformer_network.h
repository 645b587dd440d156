// The feed-forward half of a transformer stack: each layer adds ReLU(v·ff1)·ff2 to its input.
// Its weights start at zero and nothing trains them, so for now it hands its input back.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "ml/matrix.h"

namespace fernway::ml {

class TransformerNetwork {
public:
    TransformerNetwork(std::size_t modelWidth, std::size_t layers);

    // `x` has modelWidth values. Returns the result, valid until the next call.
    std::span<const double> Forward(std::span<const double> x);

private:
    std::size_t dModel;
    std::size_t nLayers;
    Matrix ff1;  // dModel × 4·dModel
    Matrix ff2;  // 4·dModel × dModel
    std::vector<double> bufFF1;
    std::vector<double> bufOut;
};

}  // namespace fernway::ml
