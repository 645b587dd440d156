/*
 * Checks how the head of a proxy request becomes a destination and the head to send there, which
 * heads are refused and with what text, how error responses are built, and which response headers
 * are dropped. The first two tests push tables of raw heads through one helper; accepted rows
 * compare target and new head, refused rows the error text. Whole strings are compared, so header
 * order, spelling and line ends count. The tests share no state.
 */
#include "client/http_bridge/forward_request.h"

#include <gtest/gtest.h>

namespace fernway::client {
namespace {

base::Result<RewrittenRequest> rewrite(std::string_view head) {
    // The bytes are viewed in place, with an explicit length, so head must stay alive during the
    // call. Both callers pass a string owned by their case table.
    return rewriteRequestHead({reinterpret_cast<const std::uint8_t*>(head.data()), head.size()});
}

TEST(ForwardRequest, DecidesTargetsAndRewritesPlainRequestsToOriginForm) {
    struct Case {
        const char* name;
        std::string in;
        // Host and port as one string, the port filled in when the request gives none: 443 for
        // CONNECT and https, 80 for http. IPv6 literals keep their brackets.
        std::string address;
        bool tunnel;
        std::string out;  // the head the destination receives; empty for CONNECT
    };
    // The hop-by-hop row shows the exceptions: its Connection header names both X-Secret and
    // Content-Length, yet only X-Secret goes, because the body that follows still needs its
    // length. Close: 1 goes as well, since the Connection: close written into the new head would
    // name it. Host is replaced from the URL, or added after the kept headers when an
    // absolute-form request has none.
    const Case cases[] = {
        {"connect without port gets 443", "CONNECT example.com HTTP/1.1\r\nHost: example.com\r\n\r\n", "example.com:443",
         true, ""},
        {"connect keeps its port", "CONNECT example.com:8443 HTTP/1.1\r\n\r\n", "example.com:8443", true, ""},
        {"connect to an IPv6 literal", "CONNECT [::1] HTTP/1.1\r\n\r\n", "[::1]:443", true, ""},
        {"absolute URL without port asks for 80",
         "GET http://example.com/a?b=c HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\n\r\n", "example.com:80", false,
         "GET /a?b=c HTTP/1.1\r\nHost: example.com\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
        {"https scheme asks for 443", "GET https://example.com HTTP/1.1\r\n\r\n", "example.com:443", false,
         "GET / HTTP/1.1\r\nHost: example.com\r\nConnection: close\r\n\r\n"},
        {"query without a path gets /", "GET http://h.test:8080?q HTTP/1.1\r\n\r\n", "h.test:8080", false,
         "GET /?q HTTP/1.1\r\nHost: h.test:8080\r\nConnection: close\r\n\r\n"},
        {"the URL's authority wins over Host; user info and fragment are not sent",
         "GET http://user:pw@a.test/x#frag HTTP/1.1\r\nHost: b.test\r\n\r\n", "a.test:80", false,
         "GET /x HTTP/1.1\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
        {"origin form takes the Host header", "GET /page HTTP/1.0\r\nHost: [::1]:8000\r\n\r\n", "[::1]:8000", false,
         "GET /page HTTP/1.0\r\nHost: [::1]:8000\r\nConnection: close\r\n\r\n"},
        {"hop-by-hop headers, and those Connection names, stay behind",
         "POST http://a.test/f HTTP/1.1\r\nProxy-Authorization: Basic c2VjcmV0\r\nProxy-Connection: keep-alive\r\n"
         "Connection: keep-alive, X-Secret, Content-Length\r\nX-Secret: 1\r\nKeep-Alive: 5\r\nTE: trailers\r\n"
         "Upgrade: h2c\r\nContent-Length: 3\r\nX-Kept: yes\r\nClose: 1\r\n\r\n",
         "a.test:80", false,
         "POST /f HTTP/1.1\r\nContent-Length: 3\r\nX-Kept: yes\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
        {"chunked bodies keep their coding", "PUT http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
         "a.test:80", false, "PUT / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nHost: a.test\r\nConnection: close\r\n\r\n"},
    };
    for (const auto& c : cases) {
        auto result = rewrite(c.in);
        // Stops at the first refused row, since the lines below read through result. The error is
        // only asked for when this check fails.
        ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().text();
        EXPECT_EQ(result->target.address, c.address) << c.name;
        EXPECT_EQ(result->target.tunnel, c.tunnel) << c.name;
        EXPECT_EQ(result->head, c.out) << c.name;
    }
}

TEST(ForwardRequest, RefusesSmugglingShapesAndRequestsWithoutAHost) {
    struct Case {
        std::string in;
        std::string error;
    };
    // When both framing headers are present, the error names the one that came second. A repeated
    // Content-Length is refused even with equal values, though 4 and 4 gives another text than 4
    // and 5. Port 65536 is one past the highest, and the X header's value alone is as long as
    // kMaxRequestHead, so that head is over the limit.
    const Case cases[] = {
        {"GET /page HTTP/1.1\r\n\r\n", "Invalid request: no host specified"},
        {"GET http:///page HTTP/1.1\r\n\r\n", "Invalid request: no host specified"},
        {"GET page HTTP/1.1\r\nHost: a.test\r\n\r\n", "Invalid request: bad request target"},
        {"POST http://a.test/ HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n",
         "Invalid request: bad Transfer-Encoding"},
        {"POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 4\r\n\r\n",
         "Invalid request: bad Content-Length"},
        {"POST http://a.test/ HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 5\r\n\r\n",
         "Invalid request: multiple Content-Length"},
        {"POST http://a.test/ HTTP/1.1\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\n",
         "Invalid request: bad Content-Length"},
        {"POST http://a.test/ HTTP/1.1\r\nContent-Length: +4\r\n\r\n", "Invalid request: bad Content-Length"},
        {"POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
         "Invalid request: unsupported Transfer-Encoding"},
        {"POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: xchunked\r\n\r\n",
         "Invalid request: unsupported Transfer-Encoding"},
        {"POST http://a.test/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
         "Invalid request: bad Transfer-Encoding"},
        {"POST http://a.test/ HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
         "Invalid request: unsupported Transfer-Encoding"},
        {"GET /x HTTP/1.1\r\nHost: a.test\r\nHost: b.test\r\n\r\n", "Invalid request: more than one Host header"},
        {"GET http://a.test:http/ HTTP/1.1\r\n\r\n", "Invalid request: bad port"},
        {"GET http://a.test:65536/ HTTP/1.1\r\n\r\n", "Invalid request: bad port"},
        {"CONNECT a.test/x:443 HTTP/1.1\r\n\r\n", "Invalid request: bad host"},
        {"CONNECT " + std::string(256, 'a') + ":443 HTTP/1.1\r\n\r\n", "Invalid request: host name too long"},
        {"GET /x HTTP/1.1\r\nHost: a.test\r\n", "Invalid request: incomplete head"},
        {"GET /x HTTP/1.1\r\nHost: a.test\r\nX: " + std::string(kMaxRequestHead, 'x') + "\r\n\r\n",
         "Invalid request: header limit exceeded"},
        {"GET /x HTTP/1.1\r\nHost : a.test\r\n\r\n", "Invalid request: bad field"},
    };
    for (const auto& c : cases) {
        auto result = rewrite(c.in);
        ASSERT_FALSE(result.ok()) << c.in;
        EXPECT_EQ(result.error().text(), c.error) << c.in;
    }
}

TEST(ForwardRequest, ErrorResponsesCarryTheStandardReasonAndExactLength) {
    // Content-Length counts the body's bytes alone: 34 for this message, 17 for the one below,
    // with no line end after the text.
    EXPECT_EQ(errorResponse(400, "Invalid request: no host specified"),
              "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 34\r\n\r\n"
              "Invalid request: no host specified");
    EXPECT_EQ(errorResponse(502, "Failed to connect"),
              "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n\r\nFailed to connect");
}

TEST(ForwardRequest, ResponsesLoseTheirHopByHopHeaders) {
    http::fields fields;
    // Naming X-Hop here is what makes that otherwise ordinary header hop-by-hop.
    fields.insert("Connection", "close, X-Hop");
    fields.insert("X-Hop", "1");
    fields.insert("Keep-Alive", "timeout=5");
    fields.insert("Proxy-Authenticate", "Basic");
    // Expected to survive, unlike the other hop-by-hop headers, because it tells the receiver how
    // the body is framed.
    fields.insert("Transfer-Encoding", "chunked");
    fields.insert("Content-Type", "text/html");
    dropHopByHopFields(fields);
    std::vector<std::string> left;
    for (const auto& f : fields) left.emplace_back(f.name_string());
    EXPECT_EQ(left, (std::vector<std::string>{"Transfer-Encoding", "Content-Type"}));
}

}  // namespace
}  // namespace fernway::client
