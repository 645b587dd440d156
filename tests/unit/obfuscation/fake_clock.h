// Clocks that move only when a test moves them, for feature values that can be written down.
#pragma once

#include <chrono>

#include "client/obfuscation/feature_extractor.h"

namespace fernway::test {

struct FakeClock {
    std::chrono::steady_clock::time_point monotonic{std::chrono::hours(1)};
    std::chrono::system_clock::time_point wall{std::chrono::seconds(1'728'000'000)};

    // The clocks read through this object, which must outlive what uses them.
    client::FeatureClock clock() {
        return {[this] { return monotonic; }, [this] { return wall; }};
    }
};

}  // namespace fernway::test
