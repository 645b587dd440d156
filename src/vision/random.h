// Randomness for padding sizes, padding bytes, chunk sizes and pauses, from the operating
// system's cryptographic source (crypto/secure_random.h).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace fernway::vision {

// A number in [a, b); a when a >= b. `a` may be negative.
std::int64_t randomInt(std::int64_t a, std::int64_t b);
// A number in [0, 1).
double randomUnit();
// A padding length between min and max (below max unless max == min); fails with
// "invalid padding size range" when min < 0 or max < min.
base::Result<std::size_t> randomPaddingLength(int min, int max);
// Fills `bytes` with random bytes.
base::Status fillRandom(std::span<std::uint8_t> bytes);
// randomPaddingLength random bytes.
base::Result<std::vector<std::uint8_t>> GenerateRandomPadding(int min, int max);

}  // namespace fernway::vision
