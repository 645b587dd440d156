/*
 * Pins two text conversions by exact comparison, so order and quoting count: a semicolon-separated
 * override list becomes host patterns and CIDR blocks, and a string list becomes GVariant text.
 */
#include "platform/linux/gnome_proxy.h"

#include <gtest/gtest.h>

#include "client/sysproxy/proxy_manager.h"

namespace fernway::platform {
namespace {

TEST(GnomeProxy, OverrideListBecomesIgnoreHosts) {
    std::vector<std::string> want = {"localhost", "127.0.0.0/8", "10.0.0.0/8"};
    for (int i = 16; i <= 31; ++i) want.push_back("172." + std::to_string(i) + ".0.0/16");
    want.push_back("192.168.0.0/16");
    EXPECT_EQ(ignoreHostsFromOverride(client::kProxyOverrideValue), want);

    // Whole octets before a final star give the prefix: 10.1.2.* has three, hence /24. 300 is out
    // of range and 1.2.3.4.* has too many, so both stay as written.
    EXPECT_EQ(ignoreHostsFromOverride(" a.example ; ;*.corp.example;10.1.2.*;300.*;1.2.3.4.*;.*;x.*;<local>"),
              (std::vector<std::string>{"a.example", "*.corp.example", "10.1.2.0/24", "300.*", "1.2.3.4.*", ".*", "x.*"}));
    EXPECT_TRUE(ignoreHostsFromOverride("").empty());
}

TEST(GnomeProxy, StringListsInGVariantText) {
    // With no element to infer a type from, the empty array has to carry its type.
    EXPECT_EQ(gvariantStringList({}), "@as []");
    EXPECT_EQ(gvariantStringList({"localhost", "127.0.0.0/8"}), "['localhost', '127.0.0.0/8']");
    EXPECT_EQ(gvariantStringList({"it's", "back\\slash"}), R"(['it\'s', 'back\\slash'])");
}

}  // namespace
}  // namespace fernway::platform
