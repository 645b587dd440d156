/*
 * Checks how address text is split into host and port, joined again, and how ports are parsed,
 * mostly from tables that pair an input with its expected parts or its exact error. The tables for
 * strict splitting and for authorities share one row type, where an empty error text means the
 * input must succeed. Errors are compared as whole strings with the input quoted in them, so a
 * change of wording fails here just as a change of behaviour does. Addresses that split strictly
 * are also joined again and must give back the input.
 */
#include "transport/host_port.h"

#include <gtest/gtest.h>

namespace fernway::transport {
namespace {

// The views point at string literals, so rows can be copied freely and own nothing. On a row with
// an error, `host` and `port` are not compared and stay empty.
struct SplitCase {
    std::string_view address;
    std::string_view host;  // expected, when it splits
    std::string_view port;
    std::string_view error;  // expected error text, when it does not
};

class SplitHostPortTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitHostPortTest, SplitsOrNamesWhatIsWrong) {
    const auto& c = GetParam();
    auto split = SplitHostPort(c.address);
    if (c.error.empty()) {
        ASSERT_TRUE(split) << split.error().text();
        EXPECT_EQ(split->host, c.host);
        EXPECT_EQ(split->port, c.port);
        // This holds only while the success rows carry no needless brackets. Joining puts brackets
        // around hosts with a colon and no others, so a row like "[example.com]:80" would fail
        // here even if it split.
        EXPECT_EQ(JoinHostPort(split->host, split->port), c.address) << "joining undoes splitting";
    } else {
        ASSERT_FALSE(split);
        // The message quotes the whole input, not the part at fault: "::1:80" gives "address
        // ::1:80: too many colons in address".
        EXPECT_EQ(split.error().text(), fmt::format("address {}: {}", c.address, c.error));
    }
}

// An empty host or port is fine as long as the colon is there, as in ":80" and "host:". Without
// brackets a second colon is an error, so in "2001:db8::1:443" the last group is not taken for a
// port. Zones come through as written: "%25eth0" is not decoded to "%eth0".
INSTANTIATE_TEST_SUITE_P(
    Addresses, SplitHostPortTest,
    ::testing::Values(SplitCase{"example.com:443", "example.com", "443", ""},
                      SplitCase{"127.0.0.1:1080", "127.0.0.1", "1080", ""}, SplitCase{"[::1]:8888", "::1", "8888", ""},
                      SplitCase{"[::1]:443", "::1", "443", ""},
                      SplitCase{"[2001:db8::1]:443", "2001:db8::1", "443", ""},
                      SplitCase{"[::ffff:192.0.2.1]:80", "::ffff:192.0.2.1", "80", ""},
                      SplitCase{"[fe80::1%eth0]:53", "fe80::1%eth0", "53", ""},
                      SplitCase{"[fe80::1%25eth0]:53", "fe80::1%25eth0", "53", ""}, SplitCase{"[::1]:", "::1", "", ""},
                      SplitCase{"host:", "host", "", ""}, SplitCase{":80", "", "80", ""},
                      SplitCase{"example.com", "", "", "missing port in address"},
                      SplitCase{"[::1]", "", "", "missing port in address"},
                      SplitCase{"[::1]80", "", "", "missing port in address"},
                      SplitCase{"::1:80", "", "", "too many colons in address"},
                      SplitCase{"2001:db8::1", "", "", "too many colons in address"},
                      SplitCase{"2001:db8::1:443", "", "", "too many colons in address"},
                      SplitCase{"fe80::1%eth0", "", "", "too many colons in address"},
                      SplitCase{"[2001:db8::1]", "", "", "missing port in address"},
                      SplitCase{"[::1]:80:81", "", "", "too many colons in address"},
                      SplitCase{"[::1:80", "", "", "missing ']' in address"},
                      SplitCase{"a[b:80", "", "", "unexpected '[' in address"},
                      SplitCase{"a]b:80", "", "", "unexpected ']' in address"},
                      SplitCase{"[::1]:8]0", "", "", "unexpected ']' in address"}));

// Authorities may leave the port out; everything else reads as SplitHostPort reads it.
TEST(SplitAuthorityTest, ThePortMayBeMissing) {
    // The first, third, fifth and sixth rows have no colon that starts a port, yet they succeed
    // with an empty one. The leniency ends there: "[::1]x" has text after the bracket that is not
    // a port and still fails, and so does "::1" without brackets.
    const SplitCase cases[] = {
        {"example.com", "example.com", "", ""},
        {"example.com:8080", "example.com", "8080", ""},
        {"[::1]", "::1", "", ""},
        {"[::1]:443", "::1", "443", ""},
        {"[fe80::1%eth0]", "fe80::1%eth0", "", ""},
        {"", "", "", ""},
        {"[::1", "", "", "missing ']' in address"},
        {"::1", "", "", "too many colons in address"},
        {"[::1]x", "", "", "missing port in address"},
        {"[a]b]", "", "", "unexpected ']' in address"},
        {"a[b", "", "", "unexpected '[' in address"},
    };
    for (const auto& c : cases) {
        auto split = SplitAuthority(c.address);
        if (!c.error.empty()) {
            ASSERT_FALSE(split) << c.address;
            EXPECT_EQ(split.error().text(), fmt::format("address {}: {}", c.address, c.error));
            continue;
        }
        ASSERT_TRUE(split) << c.address << ": " << split.error().text();
        EXPECT_EQ(split->host, c.host) << c.address;
        // There is no joining back here, since an empty port is joined with its colon:
        // "example.com" would return as "example.com:".
        EXPECT_EQ(split->port, c.port) << c.address;
    }
}

TEST(ParsePortTest, AcceptsOnlyDecimalPortsInRange) {
    struct Case {
        std::string_view text;
        std::optional<std::uint16_t> port;
    };
    // The value counts, not the number of digits, so "065535" passes as 65535 while "65536", the
    // first value past 16 bits, fails. "99999999999" does not fit in 32 bits either, so a parser
    // that wrapped around could not pass unnoticed. Signs, blanks and a hex prefix are refused
    // rather than skipped.
    for (const auto& c : {Case{"0", 0}, Case{"1", 1}, Case{"443", 443}, Case{"065535", 65535}, Case{"65535", 65535},
                          Case{"65536", std::nullopt}, Case{"99999999999", std::nullopt}, Case{"", std::nullopt},
                          Case{"-1", std::nullopt}, Case{"+80", std::nullopt}, Case{" 80", std::nullopt},
                          Case{"80 ", std::nullopt}, Case{"0x50", std::nullopt}, Case{"http", std::nullopt}}) {
        auto port = ParsePort(c.text);
        if (c.port) {
            ASSERT_TRUE(port) << c.text;
            EXPECT_EQ(*port, *c.port) << c.text;
        } else {
            ASSERT_FALSE(port) << c.text;
            // The quotes in the message keep blanks visible: " 80" and "80 " give different texts.
            EXPECT_EQ(port.error().text(), fmt::format("invalid port \"{}\"", c.text));
        }
    }
}

// The port is given as a number in some calls and as text in others, and both must print alike.
// The host alone decides about brackets.
TEST(JoinHostPortTest, BracketsOnlyHostsWithColons) {
    EXPECT_EQ(JoinHostPort("example.com", std::uint16_t{80}), "example.com:80");
    EXPECT_EQ(JoinHostPort("::1", std::uint16_t{0}), "[::1]:0");
    EXPECT_EQ(JoinHostPort("10.0.0.1", "65535"), "10.0.0.1:65535");
    EXPECT_EQ(JoinHostPort("2001:db8::1", std::uint16_t{443}), "[2001:db8::1]:443");
    EXPECT_EQ(JoinHostPort("fe80::1%eth0", "53"), "[fe80::1%eth0]:53");
}

TEST(ParseListenFlagTest, TakesHostAndPortOrSaysWhichIsWrong) {
    std::string host;
    std::uint16_t port = 0;
    ASSERT_TRUE(ParseListenFlag("[::1]:9000", host, port));
    EXPECT_EQ(host, "::1");
    EXPECT_EQ(port, 9000);
    // The two messages come from two stages. "localhost" has no port to split off, while
    // "localhost:65536" splits well and then fails on the range. What `host` and `port` hold after
    // a failure is not checked.
    EXPECT_EQ(ParseListenFlag("localhost", host, port).error().text(), "--listen wants HOST:PORT, got localhost");
    EXPECT_EQ(ParseListenFlag("localhost:65536", host, port).error().text(), "bad port in --listen localhost:65536");
}

}  // namespace
}  // namespace fernway::transport
