#include <gtest/gtest.h>

#include "client/bypass_list.h"
#include "client/format_bytes.h"
#include "client/obfuscation/obfuscation_skip_list.h"

namespace fernway::client {
namespace {

TEST(BypassList, MatchesTheNameAndItsSubdomainsOnly) {
    BypassList list;
    EXPECT_FALSE(list.shouldBypass("example.com")) << "an empty list matches nothing";
    // Spaces and tabs around an entry don't affect matching, and blank entries match nothing, yet
    // Get still returns all three. A subdomain needs a dot before the listed name, so
    // "badexample.com" is not bypassed.
    list.Set({"  example.com\t", "", "   "});
    EXPECT_EQ(list.Get().size(), 3u);
    struct Case {
        const char* host;
        bool bypassed;
    };
    const Case cases[] = {
        {"example.com", true},   {"www.example.com", true}, {"a.b.example.com", true},
        {"badexample.com", false}, {"EXAMPLE.COM", false},  {"example.com.evil", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list.shouldBypass(c.host), c.bypassed) << c.host;
}

TEST(ObfuscationSkipList, MatchesAnywhereInAnyCase) {
    EXPECT_TRUE(shouldSkipObfuscationForAddr("rr3---sn.GOOGLEVIDEO.COM:443"));
    EXPECT_TRUE(shouldSkipObfuscationForAddr("music.yandex.ru:443"));
    EXPECT_TRUE(shouldSkipObfuscationForAddr("cdn.discord.gg:443"));
    EXPECT_FALSE(shouldSkipObfuscationForAddr("example.com:443"));
    EXPECT_FALSE(shouldSkipObfuscationForAddr(""));
}

TEST(FormatBytes, UnitsAndOneDecimal) {
    struct Case {
        std::int64_t n;
        const char* text;
    };
    // Units step by 1024, and plain bytes have no decimal. INT64_MAX is one below 8 times 2^60, so
    // it rounds to "8.0 EB".
    const Case cases[] = {
        {0, "0 B"},           {1023, "1023 B"},     {1024, "1.0 KB"},
        {1536, "1.5 KB"},     {1048576, "1.0 MB"},  {1073741824LL * 3 / 2, "1.5 GB"},
        {1LL << 40, "1.0 TB"}, {1LL << 50, "1.0 PB"}, {INT64_MAX, "8.0 EB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatBytes(c.n), c.text) << c.n;
}

}  // namespace
}  // namespace fernway::client
