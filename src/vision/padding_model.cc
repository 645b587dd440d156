/*
 * Draws a padding size by picking a weighted bucket and then a number within it. Sizes reported
 * through RecordPadding() go into a bounded history that does not affect later draws.
 */
#include "vision/padding_model.h"

#include <mutex>

#include "vision/random.h"

namespace fernway::vision {

int PaddingModel::GeneratePaddingSize() const {
    static constexpr std::array<std::array<int, 2>, 4> kBuckets{{{0, 16}, {16, 64}, {64, 128}, {128, 256}}};
    std::shared_lock lock(mu);
    const double u = randomUnit();
    // Bucket 0 also serves if rounding leaves the sum below `u`. For u = 0.6 the sums 0.3 and 0.8
    // pick bucket 1.
    std::size_t bucket = 0;
    double sum = 0;
    for (std::size_t i = 0; i < probabilities.size(); ++i) {
        sum += probabilities[i];
        if (sum >= u) {
            bucket = i;
            break;
        }
    }
    return static_cast<int>(randomInt(kBuckets[bucket][0], kBuckets[bucket][1]));
}

void PaddingModel::RecordPadding(int size) {
    std::unique_lock lock(mu);
    history.push_back(size);
    if (history.size() > maxHistory) history.pop_front();
}

std::size_t PaddingModel::historySize() const {
    std::shared_lock lock(mu);
    return history.size();
}

}  // namespace fernway::vision
