// A dense matrix of the obfuscation models and the two products they are built from.
#pragma once

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

namespace fernway::ml {

// An ordinary (not cryptographic) engine giving 64 random bits per call, such as std::mt19937_64.
template <typename Engine>
concept RandomBits64 = std::uniform_random_bit_generator<Engine> && (Engine::min() == 0) &&
                       (Engine::max() == std::numeric_limits<std::uint64_t>::max());

struct Matrix {
    Matrix(std::size_t rows, std::size_t cols) : Data(rows * cols, 0.0), Rows(rows), Cols(cols) {}

    // Every element uniform in ±sqrt(6 / (Rows + Cols)). The unit value is taken from the top
    // 53 bits of one draw, so the weights follow from the engine's outputs alone.
    template <RandomBits64 Engine>
    void InitRandom(Engine& engine) {
        const double limit = std::sqrt(6.0 / static_cast<double>(Rows + Cols));
        for (double& value : Data) {
            const double unit = static_cast<double>(engine() >> 11) * 0x1.0p-53;
            value = (2 * unit - 1) * limit;
        }
    }

    // y = Mᵀx: x has Rows values, y has Cols. Rows whose x is zero are skipped.
    void MulVec(std::span<const double> x, std::span<double> y) const;
    // y += Mᵀx.
    void MulVecAccumulate(std::span<const double> x, std::span<double> y) const;

    std::vector<double> Data;  // row after row
    std::size_t Rows;
    std::size_t Cols;
};

}  // namespace fernway::ml
