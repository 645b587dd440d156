/*
 * Computes the transposed matrix-vector product by walking the rows in storage order and adding
 * each one, scaled by its x value, onto y; y must not overlap x.
 */
#include "ml/matrix.h"

#include <algorithm>
#include <cassert>

namespace fernway::ml {

void Matrix::MulVec(std::span<const double> x, std::span<double> y) const {
    std::ranges::fill(y, 0.0);
    MulVecAccumulate(x, y);
}

void Matrix::MulVecAccumulate(std::span<const double> x, std::span<double> y) const {
    assert(x.size() == Rows && y.size() == Cols);
    for (std::size_t r = 0; r < Rows; ++r) {
        const double xr = x[r];
        if (xr == 0) continue;
        const double* row = Data.data() + r * Cols;
        for (std::size_t c = 0; c < Cols; ++c) y[c] += row[c] * xr;
    }
}

}  // namespace fernway::ml
