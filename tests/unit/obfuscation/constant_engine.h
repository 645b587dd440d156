// An engine that gives one value for ever: every weight at the top or the bottom of its range,
// for models whose score is known to run high or low.
#pragma once

#include <cstdint>
#include <limits>

namespace fernway::test {

struct ConstantEngine {
    using result_type = std::uint64_t;
    static constexpr result_type min() { return 0; }
    static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }
    result_type operator()() { return value; }

    result_type value;
};

inline ConstantEngine highestWeights() { return {ConstantEngine::max()}; }
inline ConstantEngine lowestWeights() { return {ConstantEngine::min()}; }

}  // namespace fernway::test
