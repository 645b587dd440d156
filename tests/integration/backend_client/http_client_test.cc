// SendRequest against loopback peers that answer with exact bytes: what goes on the wire, what
// comes back, and every transport failure the callers tell apart.
#include <gtest/gtest.h>

#include "integration/backend_client/one_shot_server.h"
#include "backend_client/http_client.h"
#include "support/child_process.h"

namespace fernway::backend_client {
namespace {

using namespace std::chrono_literals;
using test::OneShotServer;
using test::tcp;
namespace asio = boost::asio;

std::string url(const OneShotServer& server, const std::string& path = "/") {
    return fmt::format("http://127.0.0.1:{}{}", server.port(), path);
}

// The lambda owns the bytes, because the server calls it after this function has returned.
OneShotServer::Answer replyWith(std::string bytes) {
    return [bytes = std::move(bytes)](tcp::socket& socket) { OneShotServer::send(socket, bytes); };
}

TEST(SendRequest, SendsMethodHeadersAndBodyAndPassesAnyStatusThrough) {
    struct Case {
        const char* name;
        // `url` holds only the path and query here. The loop puts the address in front of it,
        // since the port is known only once the case's server exists.
        HttpRequest request;
        std::string expectedHead;  // the request as the server saw it, up to the body
        std::string answer;
        int status;
        std::string body;
    };
    // The expected requests fix the order: the caller's headers, then Host and Connection, and
    // Content-Length only when there is a body. The answers cover the ways a body can end.
    // "denied" has six letters but a declared length of 5, so "denie" comes back; without a length
    // the body runs until the connection closes; chunks of 4 and 6 bytes join to "not found!".
    const Case cases[] = {
        {"GET with a bearer token",
         {"GET", "/api/client/config", {{"Authorization", "Bearer abc"}}, "", 5s},
         "GET /api/client/config HTTP/1.1\r\nAuthorization: Bearer abc\r\nHost: 127.0.0.1:{port}\r\n"
         "Connection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Reply: yes\r\nContent-Length: 16\r\n\r\n"
         "{\"success\":true}",
         200, "{\"success\":true}"},
        {"POST with a JSON body",
         {"POST", "/api/client/login?x=1", {{"Content-Type", "application/json"}}, "{\"username\":\"u\"}", 5s},
         "POST /api/client/login?x=1 HTTP/1.1\r\nContent-Type: application/json\r\nHost: 127.0.0.1:{port}\r\n"
         "Connection: close\r\nContent-Length: 16\r\n\r\n{\"username\":\"u\"}",
         "HTTP/1.1 401 Unauthorized\r\nX-Reply: yes\r\nContent-Length: 5\r\n\r\ndenied", 401, "denie"},
        {"a body that runs to the end of the connection", {"GET", "/old", {}, "", 5s},
         "GET /old HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n",
         "HTTP/1.0 500 Internal Server Error\r\nX-Reply: yes\r\n\r\nno length here", 500, "no length here"},
        {"a chunked body is decoded", {"GET", "/chunked", {}, "", 5s},
         "GET /chunked HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nX-Reply: yes\r\nTransfer-Encoding: chunked\r\n\r\n"
         "4\r\nnot \r\n6\r\nfound!\r\n0\r\n\r\n",
         404, "not found!"},
    };
    for (const auto& c : cases) {
        OneShotServer server(replyWith(c.answer));
        HttpRequest request = c.request;
        request.url = url(server, request.url);
        auto response = SendRequest(request);
        // The 401, 404 and 500 answers must count as ok too: an error result is kept for exchanges
        // that brought no complete answer.
        ASSERT_TRUE(response.ok()) << c.name << ": " << response.error().text();
        EXPECT_EQ(response->status, c.status) << c.name;
        EXPECT_EQ(response->body, c.body) << c.name;
        // The server sends "X-Reply", so this lookup also shows that case is ignored; a header
        // that is not there reads as an empty string.
        EXPECT_EQ(response->header("x-REPLY"), "yes") << c.name;
        EXPECT_EQ(response->header("X-Absent"), "") << c.name;
        std::string expected = c.expectedHead;
        // "{port}" is 6 characters long, and only its first occurrence is replaced. Each expected
        // head must contain it, or `replace` would throw on the position `find` returns.
        expected.replace(expected.find("{port}"), 6, std::to_string(server.port()));
        // Compares the full text, so an added, missing or reordered header fails the test.
        EXPECT_EQ(server.request(), expected) << c.name;
    }
}

TEST(SendRequest, ReachesHostsByNameAndIPv6Literal) {
    // "localhost" may resolve to ::1 first while the server listens on 127.0.0.1 only: the next
    // address is tried.
    OneShotServer v4(replyWith("HTTP/1.1 204 No Content\r\n\r\n"));
    auto byName = SendRequest({"GET", fmt::format("http://localhost:{}/", v4.port()), {}, "", 5s});
    ASSERT_TRUE(byName.ok()) << byName.error().text();
    EXPECT_EQ(byName->status, 204);
    // Host carries the name as written in the URL, not the address it resolved to.
    EXPECT_NE(v4.request().find(fmt::format("Host: localhost:{}\r\n", v4.port())), std::string::npos);

    asio::io_context io;
    boost::system::error_code ec;
    tcp::acceptor probe(io, tcp::v6());
    // Port 0 lets the system pick one. The error code keeps a failed bind from throwing, so a
    // machine without IPv6 skips the rest after the check by name has already run.
    probe.bind({asio::ip::address_v6::loopback(), 0}, ec);
    if (ec) GTEST_SKIP() << "no IPv6 loopback here";
    OneShotServer v6(replyWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nv6"), asio::ip::address_v6::loopback());
    // The brackets keep the colons of the address apart from the one before the port.
    auto byLiteral = SendRequest({"GET", fmt::format("http://[::1]:{}/", v6.port()), {}, "", 5s});
    ASSERT_TRUE(byLiteral.ok()) << byLiteral.error().text();
    EXPECT_EQ(byLiteral->body, "v6");
}

TEST(SendRequest, NamesEachTransportFailure) {
    const uint16_t closedPort = fernway::test::freePort();
    auto refused = SendRequest({"POST", fmt::format("http://127.0.0.1:{}/api/client/login", closedPort), {}, "{}", 5s});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), fmt::format("POST http://127.0.0.1:{0}/api/client/login: dial tcp "
                                                  "127.0.0.1:{0}: connect: connection refused",
                                                  closedPort));

    // Refused for its scheme, so nothing has to listen at this address.
    auto badUrl = SendRequest({"GET", "ftp://127.0.0.1/", {}, "", 5s});
    ASSERT_FALSE(badUrl.ok());
    EXPECT_EQ(badUrl.error().text(), "GET ftp://127.0.0.1/: unsupported protocol scheme \"ftp\"");

    // The .invalid domain is reserved and never resolves. Only the start of the message is
    // compared, because the reason after it comes from the system's resolver.
    auto unknownHost = SendRequest({"GET", "http://no-such-host.invalid/", {}, "", 5s});
    ASSERT_FALSE(unknownHost.ok());
    EXPECT_NE(unknownHost.error().text().find("lookup no-such-host.invalid: "), std::string::npos)
        << unknownHost.error().text();

    struct Case {
        const char* name;
        std::string answer;
        std::string error;  // after "GET <url>: "
    };
    // Both bodies over the limit are only announced: the length is 16777217, one more than allowed
    // and 1000001 as a chunk size, but no body byte follows. The client must therefore refuse on
    // the announced size; waiting for the data would end in a different error. In the head case
    // the value alone is 65536 characters, so the status line and header name push it over. The
    // last case sends 5 of 10 promised bytes, which must not pass as a short body.
    const Case broken[] = {
        {"closed without an answer", "", "read response: EOF"},
        {"not HTTP", "SSH-2.0-OpenSSH_9.2\r\n\r\n", "read response: bad version"},
        {"body over the limit", fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n", kMaxResponseBody + 1),
         "read response: body larger than 16777216 bytes"},
        {"chunked body over the limit",
         fmt::format("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n{:x}\r\n", kMaxResponseBody + 1),
         "read response: body larger than 16777216 bytes"},
        {"head over the limit",
         "HTTP/1.1 200 OK\r\nX-Big: " + std::string(kMaxResponseHead, 'a') + "\r\n\r\n",
         "read response: header larger than 65536 bytes"},
        {"length longer than the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", "read response: partial message"},
    };
    for (const auto& c : broken) {
        OneShotServer server(replyWith(c.answer));
        auto response = SendRequest({"GET", url(server), {}, "", 5s});
        ASSERT_FALSE(response.ok()) << c.name;
        EXPECT_EQ(response.error().text(), fmt::format("GET {}: {}", url(server), c.error)) << c.name;
    }
}

TEST(SendRequest, TheTimeoutBoundsTheWholeExchange) {
    struct Case {
        const char* name;
        // A function rather than plain bytes, because these cases depend on when the server writes
        // and how long it keeps the connection open.
        OneShotServer::Answer answer;
        std::string error;
    };
    const Case cases[] = {
        {"silent after the request", OneShotServer::waitForHangUp, "read response: i/o timeout"},
        {"a head, then silence",
         [](tcp::socket& socket) {
             // Sends 4 of the 100 promised bytes and then keeps the connection open. Closing it
             // would give "partial message" instead of the timeout.
             OneShotServer::send(socket, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome");
             OneShotServer::waitForHangUp(socket);
         },
         "read response: i/o timeout"},
        {"a trickle that never ends",
         [](tcp::socket& socket) {
             OneShotServer::send(socket, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             // Each piece arrives well within the limit; only the whole exchange is too slow.
             for (int i = 0; i < 40; ++i) {
                 // The pieces would go on for 40 times 50 ms, about 2 seconds, against a limit of
                 // 300 ms. A timer restarted at each read would never run out during the trickle,
                 // since 50 ms is below the limit; one deadline for the whole exchange ends it
                 // after about six pieces.
                 std::this_thread::sleep_for(50ms);
                 boost::system::error_code ec;
                 // The client hangs up when its time is over. With the error code the failed write
                 // ends the loop instead of throwing in the server.
                 asio::write(socket, asio::buffer(std::string("1\r\nx\r\n")), ec);
                 if (ec) return;
             }
         },
         "read response: i/o timeout"},
    };
    for (const auto& c : cases) {
        OneShotServer server(c.answer);
        auto response = SendRequest({"GET", url(server), {}, "", 300ms});
        ASSERT_FALSE(response.ok()) << c.name;
        EXPECT_EQ(response.error().text(), fmt::format("GET {}: {}", url(server), c.error)) << c.name;
    }
}

}  // namespace
}  // namespace fernway::backend_client
