// The statistics callback's deltas over a series of readings, and the totals read from get text.
#include "vod/traffic_stats.h"

#include <vector>

#include <gtest/gtest.h>

namespace fernway::vod {
namespace {

TEST(TrafficStats, DeltasOverSeriesOfReadings) {
    using Readings = std::vector<TrafficTotals>;  // {received, sent}
    using Calls = std::vector<TrafficDelta>;      // {sent, received}
    // Readings list received first and deltas list sent first, so a first reading of {10, 5} gives
    // {5, 10}. In the first case 100 and 250 give 100 and 150, the repeated 250 and the 0 give
    // nothing, and 40, being below the base of 250, becomes the new base silently.
    const struct {
        const char* name;
        Readings readings;
        Calls calls;
    } cases[] = {
        {"a zero reading keeps the base; a lower one becomes it without a delta",
         {{100, 0}, {250, 0}, {250, 0}, {0, 0}, {40, 0}},
         {{0, 100}, {0, 150}}},
        {"both directions in one call", {{10, 5}, {30, 25}}, {{5, 10}, {20, 20}}},
        {"one direction still moving while the other stands", {{10, 5}, {10, 9}}, {{5, 10}, {4, 0}}},
        {"nothing ever moved", {{0, 0}, {0, 0}}, {}},
        {"growth after a reset counts from the new base", {{500, 500}, {20, 20}, {50, 20}}, {{500, 500}, {0, 30}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The base is kept between updates, so each series needs an object of its own.
        TrafficDeltas deltas;
        Calls calls;
        for (const auto& reading : c.readings) {
            if (auto delta = deltas.update(reading)) calls.push_back(*delta);
        }
        EXPECT_EQ(calls, c.calls);
    }
}

TEST(TrafficStats, TotalsSumOverPeersAndIgnoreWhatIsNotACounter) {
    // tx_bytes counts as sent and rx_bytes as received. In the two-peer case 9 + 1 and 7 + 3 both
    // make 10, and the last line counts without a newline. 18446744073709551615 is the largest
    // 64-bit value; one more does not fit and adds nothing.
    const struct {
        const char* text;
        std::uint64_t received;
        std::uint64_t sent;
    } cases[] = {
        {"", 0, 0},
        {"private_key=00\nlisten_port=1\npublic_key=aa\ntx_bytes=7\nrx_bytes=9\n", 9, 7},
        {"public_key=aa\ntx_bytes=7\nrx_bytes=9\npublic_key=bb\ntx_bytes=3\nrx_bytes=1", 10, 10},
        {"rx_bytes=12x\ntx_bytes=-1\nrx_bytes=\nxrx_bytes=5\nrx_bytes\n", 0, 0},
        {"rx_bytes=18446744073709551615\ntx_bytes=18446744073709551616\n", 18446744073709551615u, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const TrafficTotals totals = sumTrafficTotals(c.text);
        EXPECT_EQ(totals.received, c.received);
        EXPECT_EQ(totals.sent, c.sent);
    }
}

}  // namespace
}  // namespace fernway::vod
