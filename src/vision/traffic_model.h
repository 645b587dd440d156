// The chunk sizes and pauses of one kind of traffic, by profile name.
#pragma once

#include <chrono>
#include <cstddef>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fernway::vision {

class TrafficModel {
public:
    // By exact name; any other text (capitals included) gets the default row.
    explicit TrafficModel(std::string profile);

    // The next size in turn, within ±10 %, never below 512 nor above 65536.
    int GetNextChunkSize();
    // A pause picked at random from the profile's, within ±20 %; zero when it has none.
    std::chrono::milliseconds GetNextInterval() const;

    // Whether the table has a row of that exact name.
    static bool IsProfile(std::string_view name);

    // The profile's row, as the table gives it.
    const std::vector<int>& sizes() const { return chunkSizes; }
    const std::vector<std::chrono::milliseconds>& intervals() const { return sendIntervals; }

private:
    mutable std::shared_mutex mu;
    std::vector<int> chunkSizes;
    std::size_t currentIdx = 0;
    std::vector<std::chrono::milliseconds> sendIntervals;
    std::string profile;
};

}  // namespace fernway::vision
