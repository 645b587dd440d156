/*
 * Checks the exact bytes of built HTTP/1.1 requests and the exact text of refusals. Each request
 * goes through parseUrl, then buildRequest, then Beast's stream output, so one string comparison
 * covers the request line, header order, blank line and body. Refusals come back through the same
 * helper as text, which lets both tables use the same kind of comparison.
 */
#include "backend_client/request_head.h"

#include <sstream>

#include <boost/beast/http/write.hpp>
#include <gtest/gtest.h>

namespace fernway::backend_client {
namespace {

std::string wireText(const HttpRequest& request) {
    auto url = parseUrl(request.url);
    EXPECT_TRUE(url.ok());
    auto wire = buildRequest(request, *url);
    // A refusal is turned into text with an "error: " prefix, which no request line in the tables
    // starts with, so the two outcomes can't be confused.
    if (!wire) return "error: " + wire.error().text();
    std::ostringstream out;
    out << *wire;
    return out.str();
}

// The caller's headers come first, followed by Host, Connection and Content-Length as needed. An
// empty body has no length on GET but an explicit 0 on POST. In the PATCH case the caller's Host
// survives, while the length of 99 becomes 2, the size of "xy", and keep-alive becomes close.
TEST(BuildRequest, AddsHostLengthAndCloseAroundTheCallersHeaders) {
    struct Case {
        const char* name;
        HttpRequest request;
        std::string wire;
    };
    const Case cases[] = {
        {"GET without a body has no length",
         {"GET", "http://127.0.0.1:8080/api/client/config?x=1", {{"Authorization", "Bearer t"}}, "", {}},
         "GET /api/client/config?x=1 HTTP/1.1\r\nAuthorization: Bearer t\r\nHost: 127.0.0.1:8080\r\n"
         "Connection: close\r\n\r\n"},
        {"POST carries its length",
         {"POST", "https://example.test/api/client/login", {{"Content-Type", "application/json"}}, "{\"a\":1}", {}},
         "POST /api/client/login HTTP/1.1\r\nContent-Type: application/json\r\nHost: example.test\r\n"
         "Connection: close\r\nContent-Length: 7\r\n\r\n{\"a\":1}"},
        {"an empty POST says so", {"POST", "http://[::1]:81/", {}, "", {}},
         "POST / HTTP/1.1\r\nHost: [::1]:81\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"},
        {"the caller's Host and length are replaced or kept as they must be",
         {"PATCH", "http://a.test/", {{"Host", "b.test"}, {"Content-Length", "99"}, {"Connection", "keep-alive"}}, "xy", {}},
         "PATCH / HTTP/1.1\r\nHost: b.test\r\nConnection: close\r\nContent-Length: 2\r\n\r\nxy"},
    };
    for (const auto& c : cases) EXPECT_EQ(wireText(c.request), c.wire) << c.name;
}

TEST(BuildRequest, RefusesMethodsAndHeadersThatWouldSplitTheHead) {
    struct Case {
        HttpRequest request;
        std::string error;
    };
    // The name error shows CR and LF escaped, so the message itself stays on one line, and the
    // value error names only the header. The NUL case passes a length of 3 because a plain literal
    // would end at the "a".
    const Case cases[] = {
        {{"GET /x", "http://a.test/", {}, "", {}}, "error: invalid method \"GET /x\""},
        {{"", "http://a.test/", {}, "", {}}, "error: invalid method \"\""},
        {{"GET", "http://a.test/", {{"X-A\r\nX-B", "1"}}, "", {}}, "error: invalid header name \"X-A\\r\\nX-B\""},
        {{"GET", "http://a.test/", {{"X-A", "1\r\nX-B: 2"}}, "", {}}, "error: invalid value for header X-A"},
        {{"GET", "http://a.test/", {{"X-A", std::string("a\0b", 3)}}, "", {}}, "error: invalid value for header X-A"},
    };
    for (const auto& c : cases) EXPECT_EQ(wireText(c.request), c.error);
}

}  // namespace
}  // namespace fernway::backend_client
