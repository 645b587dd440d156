/*
 * Checks how VPNStats turns a client's running byte totals into a speed and a status, and how
 * durations and times become text and are read back. resetConnected fixes the connection time and
 * drops the earlier sample, status with counters compares them with the last sample and stores the
 * new one, and stats reads what was stored. The order of calls therefore decides the expected
 * speed. Time points are passed in, so nothing waits on a real clock, while texts in local time
 * depend on the LocalZone alive at that moment.
 */
#include "app/connection/vpn_stats.h"

#include <gtest/gtest.h>

#include "base/duration_text.h"
#include "unit/app/local_zone.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// 2025-03-01T11:05:09Z, a second boundary.
const base::TimePoint kConnected = base::TimePoint(1740827109s);
// The unit of speed follows from this size: 1 MiB in one second is 8.0, that is 1048576 bytes
// times 8 bits, divided by 1048576.
constexpr std::uint64_t kMiB = 1 << 20;

// Whole objects are compared, so a stray key such as uptime or connected_at in a disconnected
// status fails the test too.
TEST(VPNStatsTest, NotConnectedReportsOnlyTheCounters) {
    VPNStats stats;
    EXPECT_EQ(stats.status(false, std::nullopt, kConnected),
              json({{"connected", false}, {"bytes_sent", 0}, {"bytes_received", 0}, {"current_speed", 0.0}}));

    // What a session leaves behind is zeroed by the disconnect; the latency is not a key then either.
    stats.resetConnected(kConnected);
    (void)stats.status(true, VPNStats::Counters{100, 200}, kConnected + 1s);
    stats.resetDisconnected();
    EXPECT_EQ(stats.status(false, std::nullopt, kConnected + 2s),
              json({{"connected", false}, {"bytes_sent", 0}, {"bytes_received", 0}, {"current_speed", 0.0}}));
}

// A new speed is 0.7 of the latest rate plus 0.3 of the previous speed. When the previous speed is
// 0 the latest rate is taken alone, so that a start after silence is not damped to 5.6 instead of
// 8.0.
TEST(VPNStatsTest, SpeedIsASmoothedRateOfTheClientsTotals) {
    test::LocalZone zone("MSK-3");
    VPNStats stats;
    stats.resetConnected(kConnected);

    // This call supplies the sample that the first row is measured against; without it the poll at
    // 1000ms would have no speed.
    json first = stats.status(true, VPNStats::Counters{0, 0}, kConnected);
    EXPECT_EQ(first["current_speed"], 0.0) << "no earlier sample";
    EXPECT_EQ(first["connected_at"], "2025-03-01T14:05:09+03:00");
    EXPECT_EQ(first["uptime"], "0s");
    EXPECT_FALSE(first.contains("latency_ms"));

    struct Poll {
        std::chrono::milliseconds at;  // since the connection
        std::uint64_t sent, received;
        double speed;
        const char* uptime;
    };
    // The rows build on each other and must stay in this order. The poll where no time passed
    // still stores its totals: the next row goes from 2 MiB to 3 MiB in half a second, a rate of
    // 16, and 0.7 * 16 + 0.3 * 2.4 gives 11.92. Measured from the older 1 MiB the rate would be
    // 32. The poll after the long gap stores its totals as well, so the last row sees just 1 MiB
    // in one second.
    const Poll polls[] = {
        {1000ms, kMiB / 2, kMiB / 2, 8.0, "1s"},               // 1 MiB in one second, nothing before
        {2000ms, kMiB / 2, kMiB / 2, 0.7 * 0 + 0.3 * 8, "2s"},  // idle second
        {2000ms, kMiB, kMiB, 2.4, "2s"},                       // no time passed: the previous speed
        {2500ms, kMiB * 2, kMiB, 0.7 * 16 + 0.3 * 2.4, "2.5s"}, // 1 MiB in half a second
        {14500ms, kMiB * 3, kMiB, 0.0, "14.5s"},               // 12 seconds: too old to tell
        {15500ms, kMiB * 3, kMiB * 2, 8.0, "15.5s"},            // previous 0: the sample alone
    };
    for (const auto& poll : polls) {
        SCOPED_TRACE(poll.uptime);
        const json status = stats.status(true, VPNStats::Counters{poll.sent, poll.received}, kConnected + poll.at);
        EXPECT_EQ(status["connected"], true);
        EXPECT_EQ(status["bytes_sent"], poll.sent);
        EXPECT_EQ(status["bytes_received"], poll.received);
        EXPECT_NEAR(status["current_speed"].get<double>(), poll.speed, 1e-9);
        EXPECT_EQ(status["uptime"], poll.uptime);
        EXPECT_EQ(status["connected_at"], "2025-03-01T14:05:09+03:00");
    }
    EXPECT_EQ(stats.stats()["current_speed"], 8.0) << "GetStats sees what the last poll stored";
}

// POSIX zone texts count hours west of Greenwich as positive, so "NST3:30" gives -03:30. With
// "XST12" the local time falls on the day before, and the date has to follow.
TEST(VPNStatsTest, ConnectedTimeCarriesTheLocalOffset) {
    const std::pair<const char*, const char*> zones[] = {
        {"UTC0", "2025-03-01T11:05:09+00:00"},
        {"MSK-3", "2025-03-01T14:05:09+03:00"},
        {"NST3:30", "2025-03-01T07:35:09-03:30"},
        {"XST12", "2025-02-28T23:05:09-12:00"},
    };
    for (const auto& [name, expected] : zones) {
        test::LocalZone zone(name);
        VPNStats stats;
        // The extra 250ms must not show: connected_at is written in whole seconds.
        stats.resetConnected(kConnected + 250ms);
        EXPECT_EQ(stats.status(true, std::nullopt, kConnected + 1h)["connected_at"], expected) << name;
    }
}

// The speed of 8.0 comes from the very first update, from the volume alone; unlike status, update
// needs no earlier sample.
TEST(VPNStatsTest, UpdateStatsSetsTheVolumeAndLatency) {
    VPNStats stats;
    stats.update(kMiB, 0, 25ms);
    EXPECT_EQ(stats.stats(),
              json({{"bytes_sent", kMiB}, {"bytes_received", 0}, {"current_speed", 8.0}, {"latency_ms", 25}}));
    // A latency other than zero is reported even while not connected. At zero, status leaves the
    // key out but stats keeps it, as the last checks show.
    EXPECT_EQ(stats.status(false, std::nullopt, kConnected)["latency_ms"], 25);

    stats.update(0, 0, 1999us);
    EXPECT_EQ(stats.stats()["latency_ms"], 1) << "whole milliseconds, truncated";
    stats.update(0, 0, 0ms);
    EXPECT_EQ(stats.stats()["latency_ms"], 0) << "always in GetStats";
    EXPECT_FALSE(stats.status(false, std::nullopt, kConnected).contains("latency_ms"));
}

// The update comes first so that counters, speed and latency are all above zero; otherwise the
// zeros after the reset would prove nothing.
TEST(VPNStatsTest, ConnectingClearsTheSampleButKeepsTheLatency) {
    VPNStats stats;
    stats.update(500, 500, 40ms);
    stats.resetConnected(kConnected);
    EXPECT_EQ(stats.stats(),
              json({{"bytes_sent", 0}, {"bytes_received", 0}, {"current_speed", 0.0}, {"latency_ms", 40}}));
    // No sample survives the reset, so the first poll has no speed even with traffic counted.
    EXPECT_EQ(stats.status(true, VPNStats::Counters{kMiB, kMiB}, kConnected + 1s)["current_speed"], 0.0);
}

TEST(DurationTextTest, ReadsLikeTheUptimeOnThePage) {
    using std::chrono::nanoseconds;
    // Below a second the largest unit that gives at least 1 is used, and zeros at the end of a
    // fraction are dropped. From a minute up the smaller units are written even at zero, and hours
    // never turn into days. INT64_MIN has no positive counterpart in 64 bits, so its magnitude
    // cannot be had by plain negation.
    const std::pair<nanoseconds, const char*> cases[] = {
        {0ns, "0s"},
        {1ns, "1ns"},
        {999ns, "999ns"},
        {2us, "2\u00b5s"},
        {1500ns, "1.5\u00b5s"},
        {1500us, "1.5ms"},
        {999999999ns, "999.999999ms"},
        {1s, "1s"},
        {12s + 345us, "12.000345s"},
        {4min, "4m0s"},
        {1h, "1h0m0s"},
        {1h + 2min + 3500ms, "1h2m3.5s"},
        {100h + 1ns, "100h0m0.000000001s"},
        {-1500ms, "-1.5s"},
        {nanoseconds(INT64_MIN), "-2562047h47m16.854775808s"},
        {nanoseconds(INT64_MAX), "2562047h47m16.854775807s"},
    };
    for (const auto& [duration, text] : cases) EXPECT_EQ(base::formatDuration(duration), text) << duration.count();
}

TEST(DurationTextTest, TimesRoundTripThroughTheirText) {
    test::LocalZone zone("NST3:30");
    // The last time lies before 1970 and has a fraction: it is 23:59:59.999999999 UTC on
    // 1969-12-30. Its seconds must be rounded down, since rounding toward zero would leave a
    // negative fraction.
    const base::TimePoint times[] = {kConnected, kConnected + 1ns, kConnected + 123456789ns, kConnected + 500ms,
                               base::TimePoint(-86400s - 1ns)};
    for (const auto time : times) {
        const std::string text = base::formatLocalTime(time, /*fraction=*/true);
        auto back = base::parseRFC3339(text);
        ASSERT_TRUE(back.ok()) << text << ": " << back.error().text();
        EXPECT_EQ(*back, time) << text;
    }
    // The fraction is written without trailing zeros, or cut off and not rounded when it is not
    // wanted.
    EXPECT_EQ(base::formatLocalTime(kConnected + 500ms, true), "2025-03-01T07:35:09.5-03:30");
    EXPECT_EQ(base::formatLocalTime(kConnected + 500ms, false), "2025-03-01T07:35:09-03:30");
}

TEST(DurationTextTest, ReadsRFC3339AndNothingElse) {
    // The fields must form a real date and time: the 29th of February passes in 2024 and fails in
    // 2025. Years 1 and 9999 are well formed, but a time outside the clock's range must be an
    // error and not a wrapped value.
    const std::pair<const char*, std::optional<base::TimePoint>> cases[] = {
        {"2025-03-01T11:05:09Z", kConnected},
        {"2025-03-01T14:05:09+03:00", kConnected},
        {"2025-03-01T11:05:09.000000001Z", kConnected + 1ns},
        {"2025-03-01T11:05:09.1234567899Z", kConnected + 123456789ns},  // beyond nanoseconds: dropped
        {"2024-02-29T00:00:00Z", base::TimePoint(1709164800s)},
        {"2025-02-29T00:00:00Z", std::nullopt},
        {"2025-03-01T24:00:00Z", std::nullopt},
        {"2025-03-01T11:05:60Z", std::nullopt},
        {"2025-03-01 11:05:09Z", std::nullopt},
        {"2025-03-01T11:05:09", std::nullopt},
        {"2025-03-01T11:05:09.Z", std::nullopt},
        {"2025-03-01T11:05:09+0300", std::nullopt},
        {"2025-03-01T11:05:09Zjunk", std::nullopt},
        {"0001-01-01T00:00:00Z", std::nullopt},  // before the clock's range
        {"9999-12-31T23:59:59Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        auto parsed = base::parseRFC3339(text);
        EXPECT_EQ(parsed.ok(), expected.has_value()) << text;
        // Both sides are checked, so a mismatch already reported above does not lead to reading a
        // value that is not there.
        if (parsed.ok() && expected) {
            EXPECT_EQ(*parsed, *expected) << text;
        }
    }
}

}  // namespace
}  // namespace fernway::app
