/*
 * Checks how request URLs are split and which ones are refused. Both tests run a table through
 * parseUrl: the first compares each part of the result and the Host header made from it, the
 * second compares the full error text, so a URL refused for the wrong reason fails as well.
 */
#include "backend_client/url.h"

#include <gtest/gtest.h>

namespace fernway::backend_client {
namespace {

// The scheme is matched in any case, while the host keeps the case it was given. A missing or
// empty port becomes 80 or 443 by scheme. The fragment is dropped, and a query without a path gets
// a "/" in front: "?x=1" becomes "/?x=1". Percent escapes pass through undecoded, so "%2F" can't
// turn into a path separator.
TEST(ParseUrl, SplitsSchemeHostPortAndTarget) {
    struct Case {
        const char* in;
        bool tls;
        std::string host;
        std::uint16_t port;
        std::string target;
        // An IPv6 host is stored without brackets but gets them back here. A port written in the
        // URL is kept even when it is the default, as in "Example.test:80".
        std::string hostHeader;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/api/client/login", false, "127.0.0.1", 8080, "/api/client/login", "127.0.0.1:8080"},
        {"https://example.test", true, "example.test", 443, "/", "example.test"},
        {"HTTP://Example.test:80/a?b=c", false, "Example.test", 80, "/a?b=c", "Example.test:80"},
        {"http://example.test?x=1", false, "example.test", 80, "/?x=1", "example.test"},
        {"http://[::1]:9000/p#fragment", false, "::1", 9000, "/p", "[::1]:9000"},
        {"https://[2001:db8::1]/", true, "2001:db8::1", 443, "/", "[2001:db8::1]"},
        {"http://host:/empty-port-means-default", false, "host", 80, "/empty-port-means-default", "host"},
        {"http://a.test/%20encoded%2Fpath?q=%C3%A9", false, "a.test", 80, "/%20encoded%2Fpath?q=%C3%A9", "a.test"},
    };
    for (const auto& c : cases) {
        auto url = parseUrl(c.in);
        ASSERT_TRUE(url.ok()) << c.in << ": " << url.error().text();
        EXPECT_EQ(url->tls, c.tls) << c.in;
        EXPECT_EQ(url->host, c.host) << c.in;
        EXPECT_EQ(url->port, c.port) << c.in;
        EXPECT_EQ(url->target, c.target) << c.in;
        EXPECT_EQ(url->hostHeader(), c.hostHeader) << c.in;
    }
}

// Ports must be 1 to 65535 with nothing after the digits. Brackets hold only IPv6 addresses
// without a zone. Spaces and line breaks are refused because the target is written straight into
// the request line, where they would end it early.
TEST(ParseUrl, RefusesWhatCannotBeSentSafely) {
    struct Case {
        std::string in;
        std::string error;
    };
    const Case cases[] = {
        {"example.test:8080/api", "missing protocol scheme"},
        {"ftp://example.test/", "unsupported protocol scheme \"ftp\""},
        {"http:///path", "missing host"},
        {"http://:8080/", "missing host"},
        {"http://user:pw@example.test/", "user information in URLs is not supported"},
        {"http://example.test:0/", "invalid port \"0\""},
        {"http://example.test:65536/", "invalid port \"65536\""},
        {"http://example.test:80a/", "invalid port \"80a\""},
        {"http://exa mple.test/", "invalid character \" \" in host name"},
        {"http://[::1/", "missing ']' in host"},
        {"http://[1.2.3.4]/", "invalid IPv6 address \"1.2.3.4\""},
        {"http://[fe80::1%eth0]/", "invalid IPv6 address \"fe80::1%eth0\""},
        {"http://a.test/a b", "invalid character \" \" in URL path"},
        {"http://a.test/a\r\nX-Injected: 1", "invalid character \"\\r\" in URL path"},
        {"http://" + std::string(254, 'a') + "/", "host name too long"},
        {"http://a.test/" + std::string(kMaxUrlLength, 'a'), "URL longer than 8192 bytes"},
    };
    for (const auto& c : cases) {
        auto url = parseUrl(c.in);
        ASSERT_FALSE(url.ok()) << c.in;
        EXPECT_EQ(url.error().text(), c.error) << c.in;
    }
}

}  // namespace
}  // namespace fernway::backend_client
