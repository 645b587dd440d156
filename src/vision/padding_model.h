// How much padding a frame gets: mostly a little, sometimes more, rarely up to 255 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <shared_mutex>

namespace fernway::vision {

class PaddingModel {
public:
    // A size drawn from the four buckets [0,16), [16,64), [64,128), [128,256).
    int GeneratePaddingSize() const;
    // Remembers a drawn size; the oldest go beyond maxHistory.
    void RecordPadding(int size);
    std::size_t historySize() const;

private:
    mutable std::shared_mutex mu;
    std::array<double, 4> probabilities{0.3, 0.5, 0.15, 0.05};
    std::deque<int> history;
    std::size_t maxHistory = 1000;
};

}  // namespace fernway::vision
