/*
 * Draws sizes, fractions and filler bytes from crypto::secureRandom. The number helpers abort when
 * that source fails, while the padding helpers return an error for the caller to handle.
 */
#include "vision/random.h"

#include <array>
#include <cstdlib>

#include "crypto/secure_random.h"

namespace fernway::vision {
namespace {

// The source failing is not worth carrying on with predictable sizes and pauses.
std::uint64_t random64() {
    std::array<std::uint8_t, 8> bytes;
    if (!crypto::secureRandom(bytes)) std::abort();
    std::uint64_t value = 0;
    for (std::uint8_t b : bytes) value = value << 8 | b;
    return value;
}

}  // namespace

std::int64_t randomInt(std::int64_t a, std::int64_t b) {
    if (a >= b) return a;
    // Unsigned arithmetic keeps a wide range from overflowing, and a negative `a` wraps back into
    // place: for [-51, 51) the span is 102 and a remainder of 0 gives -51.
    const auto span = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + random64() % span);
}

// The top 53 bits fit a double exactly, so the largest result is 1 - 2^-53 and rounding cannot
// reach 1.
double randomUnit() { return static_cast<double>(random64() >> 11) * 0x1.0p-53; }

base::Result<std::size_t> randomPaddingLength(int min, int max) {
    if (min < 0 || max < min) return base::errorf("invalid padding size range");
    std::uint8_t r = 0;
    if (!crypto::secureRandom(std::span(&r, 1))) return base::errorf("random source failed");
    // Equal bounds skip the remainder, which would divide by zero. With min 10, max 20 and r = 37
    // the length is 17.
    return static_cast<std::size_t>(max > min ? min + r % (max - min) : min);
}

base::Status fillRandom(std::span<std::uint8_t> bytes) {
    if (!crypto::secureRandom(bytes)) return base::errorf("random source failed");
    return {};
}

base::Result<std::vector<std::uint8_t>> GenerateRandomPadding(int min, int max) {
    auto length = randomPaddingLength(min, max);
    if (!length) return length.error();
    std::vector<std::uint8_t> padding(*length);
    if (auto filled = fillRandom(padding); !filled) return filled.error();
    return padding;
}

}  // namespace fernway::vision
