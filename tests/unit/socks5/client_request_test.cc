/*
 * Checks the bytes of a SOCKS5 CONNECT request built from a host:port target, the errors for
 * targets that cannot be encoded, and the lengths used for the bound address in a reply. The
 * requests begin with version 5, command 1 and a reserved 0, followed by the address type: 1 for
 * IPv4, 3 for a name, 4 for IPv6.
 */
#include "socks5/client_request.h"

#include <gtest/gtest.h>

namespace fernway::socks5 {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Socks5ConnectRequest, EncodesEveryAddressFormWithThePortMostSignificantFirst) {
    Bytes v6 = {5, 1, 0, 4, 0x20, 0x01, 0x0d, 0xb8};
    // 2001:db8::1 takes 16 bytes: the four above, 11 zeros and a final 1. Port 8080 follows as
    // 0x1f 0x90.
    v6.insert(v6.end(), 11, 0);
    v6.insert(v6.end(), {1, 0x1f, 0x90});
    struct Case {
        const char* target;
        Bytes request;
    };
    // An IPv4-mapped IPv6 address is sent as plain IPv4. A port that is no number or lies above
    // 65535, such as http or 70000, is written as 0 and not refused.
    const Case cases[] = {
        {"example.com:443", {5, 1, 0, 3, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 0x01, 0xbb}},
        {"127.0.0.1:8080", {5, 1, 0, 1, 127, 0, 0, 1, 0x1f, 0x90}},
        {"[::ffff:10.0.0.1]:80", {5, 1, 0, 1, 10, 0, 0, 1, 0, 80}},
        {"[2001:db8::1]:8080", v6},
        {"a.test:http", {5, 1, 0, 3, 6, 'a', '.', 't', 'e', 's', 't', 0, 0}},
        {"a.test:70000", {5, 1, 0, 3, 6, 'a', '.', 't', 'e', 's', 't', 0, 0}},
    };
    for (const auto& c : cases) {
        auto request = encodeSocks5Connect(c.target);
        ASSERT_TRUE(request.ok()) << c.target << ": " << request.error().text();
        EXPECT_EQ(*request, c.request) << c.target;
    }
}

TEST(Socks5ConnectRequest, RefusesTargetsItCannotWrite) {
    struct Case {
        std::string target;
        const char* error;
    };
    // The name's length is sent in one byte, so 255 characters is the limit and 256 must fail.
    // IPv6 addresses need brackets, or their colons hide the port.
    const Case cases[] = {
        {"example.com", "invalid target address: address example.com: missing port in address"},
        {"::1:80", "invalid target address: address ::1:80: too many colons in address"},
        {std::string(256, 'a') + ":80", "invalid target address: host name too long"},
    };
    for (const auto& c : cases) {
        auto request = encodeSocks5Connect(c.target);
        ASSERT_FALSE(request.ok()) << c.target;
        EXPECT_EQ(request.error().text(), c.error);
    }
    // The lengths include the two port bytes: 4 + 2 for IPv4 and 16 + 2 for IPv6. A result of 0
    // stands both for a name and for an unknown type, so callers must tell these apart themselves.
    EXPECT_EQ(boundAddressLength(1), 6u);
    EXPECT_EQ(boundAddressLength(4), 18u);
    EXPECT_EQ(boundAddressLength(3), 0u) << "known only from its length byte";
    EXPECT_EQ(boundAddressLength(9), 0u);
}

}  // namespace
}  // namespace fernway::socks5
