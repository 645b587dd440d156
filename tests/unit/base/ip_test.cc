/*
 * Checks that IP literals parse and are written back in one standard form, and that other text is
 * refused.
 */
#include "base/ip.h"

#include <gtest/gtest.h>

namespace fernway::base {
namespace {

TEST(IP, ParsesLiteralsAndWritesTheStandardText) {
    struct Case {
        const char* text;
        const char* standard;  // nullptr: not an IP literal
    };
    const Case cases[] = {
        {"1.2.3.4", "1.2.3.4"},
        {"::ffff:1.2.3.4", "1.2.3.4"},
        {"::1", "::1"},
        {"::", "::"},
        {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
        {"fe80:0:0:0:0:0:0:1", "fe80::1"},
        {"::1.2.3.4", "::102:304"},
        {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
        {"01.2.3.4", nullptr},
        {"[::1]", nullptr},
        {"fe80::1%eth0", nullptr},
        {"example.com", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        auto ip = parseIP(c.text);
        if (c.standard == nullptr) {
            EXPECT_FALSE(ip.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(ip.has_value()) << c.text;
        EXPECT_EQ(formatIP(*ip), c.standard) << c.text;
    }
    EXPECT_TRUE(isIPv4Mapped(*parseIP("10.0.0.1")));
    EXPECT_FALSE(isIPv4Mapped(*parseIP("::1")));
}

}  // namespace
}  // namespace fernway::base
