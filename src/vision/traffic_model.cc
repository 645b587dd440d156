/*
 * Looks up a traffic profile by name and then hands out chunk sizes and pauses with random jitter.
 * The constructor copies the chosen row, so later calls touch only the object's own lists. Sizes
 * follow the row's order through a shared cursor, while pauses are picked independently of it.
 */
#include "vision/traffic_model.h"

#include <algorithm>
#include <mutex>

#include "vision/random.h"

namespace fernway::vision {
namespace {

struct Profile {
    const char* name;
    std::vector<int> chunkSizes;
    std::vector<int> intervalsMs;
};

// The table is built on the first call; the language makes that initialisation thread-safe, and
// every later call gets the same rows.
const std::vector<Profile>& profiles() {
    static const std::vector<Profile> table{
        {"zoom", {512, 1024, 512, 512, 1024, 256, 512, 1024, 512}, {20, 15, 20, 10}},
        {"video", {32768, 32768, 32768, 16384, 32768, 32768, 65536, 32768, 32768, 16384}, {100, 100, 100, 50}},
        {"rutube", {32768, 32768, 32768, 16384, 32768, 65536, 32768, 16384}, {30, 30, 20, 10}},
        {"browser",
         {1024, 2048, 4096, 1024, 512, 8192, 2048, 1024, 16384, 4096, 2048, 1024, 512, 4096, 8192},
         {10, 50, 20, 100, 5, 150}},
        {"download", std::vector<int>(10, 65536), {10, 10, 10, 10}},
        {"vk_video", {16384, 32768, 16384, 8192, 16384, 32768, 32768, 16384, 8192}, {20, 40, 20, 10}},
        {"yandex_disk", {16384, 32768, 65536, 16384, 32768, 4096, 4096, 16384}, {200, 50, 200, 20}},
    };
    return table;
}

const Profile kOther{"", {2048, 4096, 1024, 8192, 2048}, {50}};

}  // namespace

bool TrafficModel::IsProfile(std::string_view name) {
    return std::ranges::any_of(profiles(), [name](const Profile& p) { return name == p.name; });
}

TrafficModel::TrafficModel(std::string name) : profile(std::move(name)) {
    const auto& table = profiles();
    auto row = std::find_if(table.begin(), table.end(), [&](const Profile& p) { return profile == p.name; });
    const Profile& chosen = row == table.end() ? kOther : *row;
    chunkSizes = chosen.chunkSizes;
    for (int ms : chosen.intervalsMs) sendIntervals.emplace_back(ms);
}

int TrafficModel::GetNextChunkSize() {
    // Taking a size moves the cursor, so this lock is exclusive where GetNextInterval() can share
    // it.
    std::unique_lock lock(mu);
    if (chunkSizes.empty()) return 4096;
    const int size = chunkSizes[currentIdx];
    currentIdx = (currentIdx + 1) % chunkSizes.size();
    // The upper bound is exclusive and the division truncates: 1024 becomes 922 to 1125.
    const auto jittered = size + randomInt(-size / 10, size / 10);
    // At the limits the jitter works one way only: 65536 can shrink but not grow, and 512 can grow
    // but not shrink.
    return static_cast<int>(std::clamp<std::int64_t>(jittered, 512, 65536));
}

std::chrono::milliseconds TrafficModel::GetNextInterval() const {
    std::shared_lock lock(mu);
    if (sendIntervals.empty()) return std::chrono::milliseconds{0};
    const auto picked = sendIntervals[static_cast<std::size_t>(randomInt(0, static_cast<std::int64_t>(sendIntervals.size())))];
    const auto ms = picked.count();
    // A pause of 50 ms becomes 40 to 59. Below 5 ms both bounds truncate to 0 and the pause stays
    // as it is.
    return std::chrono::milliseconds{ms + randomInt(-ms / 5, ms / 5)};
}

}  // namespace fernway::vision
