// The statistics callback's arithmetic: the device's running byte totals, read from its get text
// once a second, turned into what was sent and received since the previous reading.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace fernway::vod {

struct TrafficTotals {
    std::uint64_t received = 0;
    std::uint64_t sent = 0;
};

// Sums "rx_bytes" and "tx_bytes" over all peers of a get answer; an unreadable value counts as 0.
TrafficTotals sumTrafficTotals(std::string_view getText);

struct TrafficDelta {
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    bool operator==(const TrafficDelta&) const = default;
};

class TrafficDeltas {
public:
    // What grew since the last reading, or nothing when neither did. A total that went down
    // becomes the new base without a delta; a reading of zero (a device that could not be read,
    // or one just replaced) leaves the base as it was.
    std::optional<TrafficDelta> update(const TrafficTotals& totals);

private:
    std::uint64_t prevRx = 0;
    std::uint64_t prevTx = 0;
};

}  // namespace fernway::vod
