// How Connect reads the page's parameters: lenient types, the MTU's range, the address repair.
#include <gtest/gtest.h>

#include "app/account/base_url.h"
#include "app/connection/connection_params.h"
#include "support/log_capture.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

// Nothing is converted: the number 443 reads as "" and not as "443", and the text "true" reads as
// false. A missing key reads the same as a wrong type, so a caller cannot tell the two apart.
TEST(ConnectionParams, WrongTypesCountAsEmptyOrFalse) {
    const json params = {{"address", 443}, {"rotate_sni", "true"}, {"server_name", "a.example"}, {"flag", true}};
    EXPECT_EQ(textParam(params, "address"), "");
    EXPECT_EQ(textParam(params, "missing"), "");
    EXPECT_EQ(textParam(params, "server_name"), "a.example");
    EXPECT_FALSE(boolParam(params, "rotate_sni"));
    EXPECT_TRUE(boolParam(params, "flag"));
}

// The key vod_mtu is special to getIntOrDefault: it alone of the keys tried here has a range and
// writes a log line when the default is used.
TEST(ConnectionParams, TheMTUIsANumberInRangeOrTheDefault) {
    struct Case {
        json value;
        long long expected;
        const char* line;  // logged when the default is used
    };
    // The fraction goes before the line is written, which is why -5.5 is logged as -5. Text is not
    // parsed, so "1280" in quotes counts as not found, just like null.
    const Case cases[] = {
        {1280, 1280, nullptr},
        {1280.9, 1280, nullptr},  // truncated toward zero
        {9000, 1420, "[Config] Invalid MTU value 9000 from server, using default 1420"},
        {0, 1420, "[Config] Invalid MTU value 0 from server, using default 1420"},
        {-5.5, 1420, "[Config] Invalid MTU value -5 from server, using default 1420"},
        {"1280", 1420, "[Config] MTU not found in config, using default 1420"},
        {nullptr, 1420, "[Config] MTU not found in config, using default 1420"},
    };
    for (const auto& c : cases) {
        // Each case needs its own capture, or lines of earlier cases would be counted against this
        // one.
        test::LogCapture log;
        EXPECT_EQ(getIntOrDefault({{"vod_mtu", c.value}}, "vod_mtu", 1420), c.expected) << c.value;
        const auto lines = log.lines();
        if (c.line) {
            ASSERT_EQ(lines.size(), 1u) << c.value;
            EXPECT_EQ(lines[0], c.line);
        } else {
            EXPECT_TRUE(lines.empty()) << c.value;
        }
    }
    // Other keys: any number is taken, anything else is the default, silently.
    test::LogCapture log;
    // 70000 is more than a port can be and still comes back unchanged, so a caller that needs a
    // valid port must check the range itself.
    EXPECT_EQ(getIntOrDefault({{"port", 70000}}, "port", 1), 70000);
    EXPECT_EQ(getIntOrDefault({{"port", "x"}}, "port", 1), 1);
    EXPECT_TRUE(log.lines().empty());
}

// For a plain host the repair joins the text before the first colon and the text after the last:
// "h:1:2:3" gives "h" and "3". Counting colons is not enough to decide, since "2001:db8::1" has
// several and must pass unchanged. With brackets only what follows the closing one can be a
// doubled port, and an unclosed bracket leaves the text alone.
TEST(ConnectionParams, AddressesWithTwoPortsKeepTheFirstPieceAndTheLast) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.1:443:443", "10.0.0.1:443"},
        {"h:1:2", "h:2"},
        {"h:1:2:3", "h:3"},
        {"10.0.0.1:443", "10.0.0.1:443"},
        {"host", "host"},
        {"", ""},
        // IPv6 literals keep their colons: bracketed with a port, bare, or bracketed with two ports.
        {"[2001:db8::1]:443", "[2001:db8::1]:443"},
        {"[::1]:443", "[::1]:443"},
        {"[fe80::1%eth0]:443", "[fe80::1%eth0]:443"},
        {"2001:db8::1", "2001:db8::1"},
        {"::1", "::1"},
        {"[2001:db8::1]:443:8443", "[2001:db8::1]:8443"},
        {"[2001:db8::1", "[2001:db8::1"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(repairDoublePort(in), out) << in;
}

// The scheme is added only when the text does not begin with "http". Trailing slashes go however
// many there are, so a path can be appended with a single slash.
TEST(ConnectionParams, BaseURLsGetASchemeAndLoseTrailingSlashes) {
    const std::pair<const char*, const char*> cases[] = {
        {"example.test:8080/", "http://example.test:8080"},
        {"https://api.example.test//", "https://api.example.test"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"httpbin.example", "httpbin.example"},  // begins with "http": left alone
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(normalizeBaseURL(in), out) << in;
}

}  // namespace
}  // namespace fernway::app
