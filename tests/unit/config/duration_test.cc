/*
 * Tables of texts drive the duration parser: accepted ones are compared as exact nanosecond
 * counts, refused ones by their complete error message. Both tables sit close to the limits of a
 * signed 64-bit count, so a change in how digits are accumulated shows up here.
 */
#include "config/duration.h"

#include <gtest/gtest.h>

namespace fernway::config {
namespace {

using namespace std::chrono_literals;

TEST(ParseDuration, ReadsNumbersWithUnitsFractionsAndSigns) {
    struct Case {
        const char* text;
        std::chrono::nanoseconds want;
    };
    // Zero needs no unit, and digits on one side of the point are enough. Both Unicode spellings
    // of micro are accepted, the micro sign and the Greek letter mu. The negative limit reaches
    // one nanosecond further than the positive one, so the sign matters to the overflow check. The
    // last fraction has more digits than a signed 64-bit integer can hold, yet the surplus must
    // not cause a refusal.
    const Case cases[] = {
        {"0", 0ns},         {"-0", 0ns},
        {"300ms", 300ms},   {"45s", 45s},
        {"5m", 5min},       {"1h30m", 90min},
        {"+2h", 2h},        {"-1.5h", -90min},
        {"1.5s", 1500ms},   {".5s", 500ms},
        {"1.s", 1s},        {"10us", 10us},
        {"10µs", 10us},     {"10μs", 10us},
        {"7ns", 7ns},       {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
        {"2562047h47m16.854775807s", std::chrono::nanoseconds(INT64_MAX)},
        {"-2562047h47m16.854775808s", std::chrono::nanoseconds(INT64_MIN)},
        {"0.100000000000000000000s", 100ms},
    };
    for (const auto& c : cases) {
        auto parsed = ParseDuration(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().text();
        EXPECT_EQ(parsed->count(), c.want.count()) << c.text;
    }
}

TEST(ParseDuration, RefusesWithExactTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // The reported unit includes the space, as in " minutes". In "1h5" the first part is fine but
    // the 5 has no unit. The value 9223372036854775808ns is one more than the largest count, so it
    // is refused without a minus sign.
    const Case cases[] = {
        {"", R"(time: invalid duration "")"},
        {"-", R"(time: invalid duration "-")"},
        {"10 minutes", R"(time: unknown unit " minutes" in duration "10 minutes")"},
        {"5", R"(time: missing unit in duration "5")"},
        {"1h5", R"(time: missing unit in duration "1h5")"},
        {"3x", R"(time: unknown unit "x" in duration "3x")"},
        {".s", R"(time: invalid duration ".s")"},
        {"s", R"(time: invalid duration "s")"},
        {"2562047h47m16.854775808s", R"(time: invalid duration "2562047h47m16.854775808s")"},
        {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
        {"99999999999999999999h", R"(time: invalid duration "99999999999999999999h")"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseDuration(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().text(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace fernway::config
