/*
 * Drives a LoopbackBridge over real TCP connections and checks both what it answers and what
 * reaches the FakeCallTarget behind it. The fixture starts a bridge for each test, and call()
 * builds a request the bridge accepts, which tests send as it is or spoil in one place. Several
 * refusals are checked twice, by the status and by the target's call counts, since an error answer
 * alone would not show that nothing ran. Tests that need several requests on one connection hold a
 * Client; the fixture's send() connects anew each time.
 */
#include "shell/loopback_bridge.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <nlohmann/json.hpp>

#include "fake_call_target.h"
#include "support/log_capture.h"
#include "test_page.h"

namespace fernway::shell {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using nlohmann::json;

using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

// One HTTP/1.1 connection to the bridge.
class Client {
public:
    // Connects at once. Neither this nor the reads and writes below pass an error_code, so a
    // failure is thrown as boost::system::system_error.
    explicit Client(std::uint16_t port) : socket(io) {
        socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    }
    Response send(const Request& req) {
        http::write(socket, req);
        Response res;
        http::read(socket, buffer, res);
        return res;
    }
    // Writes raw bytes and reads one answer.
    Response sendRaw(const std::string& bytes) {
        asio::write(socket, asio::buffer(bytes));
        Response res;
        http::read(socket, buffer, res);
        return res;
    }

private:
    // Declared before socket, which is built on it and has to be destroyed first.
    asio::io_context io;
    tcp::socket socket;
    // Kept between answers because a read may take in bytes beyond the end of one message; the
    // next read starts with them.
    beast::flat_buffer buffer;
};

class LoopbackBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto started = LoopbackBridge::Start(target, test::findTestPageFile);
        // A fatal failure in SetUp skips the test body, so the tests use bridge without checking
        // it.
        ASSERT_TRUE(started.ok()) << started.error().text();
        bridge = std::move(*started);
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(bridge->port()); }

    // The valid request the refusal cases start from: right host, token and content type, and no
    // Origin header.
    Request call(const std::string& operation, const std::string& body) const {
        Request req{http::verb::post, "/call/" + operation, 11};
        req.set(http::field::host, host());
        req.set(http::field::authorization, "Bearer " + bridge->token());
        req.set(http::field::content_type, "application/json");
        req.body() = body;
        // Sets Content-Length from the body, so a test that replaces the body afterwards has to
        // call it again.
        req.prepare_payload();
        return req;
    }

    // The temporary Client lives until the answer has been read, then closes its connection.
    // Concurrent calls each have their own socket and buffer, so tests may send from several
    // threads.
    Response send(const Request& req) const { return Client(bridge->port()).send(req); }

    // Declared before bridge, and so destroyed after it: the bridge passes calls to this object
    // for as long as it runs.
    test::FakeCallTarget target;
    std::unique_ptr<LoopbackBridge> bridge;
};

TEST_F(LoopbackBridgeTest, ListensOnLoopbackWithAFreshTokenThatIsNeverLogged) {
    // In place before the second bridge starts, so that lines from both its start and its stop can
    // be captured.
    test::LogCapture log;
    test::FakeCallTarget other;
    auto second = LoopbackBridge::Start(other, test::findTestPageFile);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ((*second)->token().size(), 64u);
    EXPECT_EQ((*second)->token().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE((*second)->token(), bridge->token());
    EXPECT_NE((*second)->port(), bridge->port());
    EXPECT_EQ((*second)->url(), "http://127.0.0.1:" + std::to_string((*second)->port()) + "/");
    const std::string token = (*second)->token();
    (*second)->Stop();
    const auto lines = log.lines();
    // With no lines captured, the loop below would pass without having checked anything.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(LoopbackBridgeTest, ServesThePageWithoutToken) {
    struct Case {
        std::string target;
        std::string contentType;
        std::string marker;
    };
    // Each marker is text from the expected file, so a right type with the wrong content still
    // fails. The query in /app.js?v=1 must not affect which file is found.
    const std::vector<Case> cases = {
        {"/", "text/html; charset=utf-8", "<script type=\"module\" src=\"/app.js\">"},
        {"/index.html", "text/html; charset=utf-8", "<script type=\"module\" src=\"/app.js\">"},
        {"/app.js?v=1", "text/javascript; charset=utf-8", "async function call"},
        {"/app.css", "text/css; charset=utf-8", "#status"},
    };
    for (const auto& c : cases) {
        Request req{http::verb::get, c.target, 11};
        req.set(http::field::host, host());
        const auto res = send(req);
        EXPECT_EQ(res.result_int(), 200) << c.target;
        EXPECT_EQ(res[http::field::content_type], c.contentType) << c.target;
        EXPECT_EQ(res[http::field::cache_control], "no-store");
        EXPECT_NE(res["Content-Security-Policy"].find("default-src 'self'"), std::string::npos);
        EXPECT_NE(res.body().find(c.marker), std::string::npos) << c.target;
    }
    // The host is valid, so the 404 is about the path; a bad host would give 403.
    Request missing{http::verb::get, "/secret.txt", 11};
    missing.set(http::field::host, host());
    EXPECT_EQ(send(missing).result_int(), 404);
}

TEST_F(LoopbackBridgeTest, CallsRoundTripAsJson) {
    const auto res = send(call("Ping", R"(["hello", 42, {"a": [1, 2]}])"));
    EXPECT_EQ(res.result_int(), 200);
    EXPECT_EQ(res[http::field::content_type], "application/json");
    EXPECT_EQ(res[http::field::cache_control], "no-store");
    EXPECT_EQ(json::parse(res.body()), json::parse(R"({"result": ["pong", "hello", 42, {"a": [1, 2]}]})"));

    // An empty body counts as no arguments, so Ping adds nothing after "pong".
    const auto empty = send(call("Ping", ""));
    EXPECT_EQ(json::parse(empty.body()), json::parse(R"({"result": ["pong"]})"));

    // The target's Call knows no such operation; the bridge answers this name with the list from
    // OperationNames.
    const auto names = send(call("__operations__", "[]"));
    EXPECT_EQ(json::parse(names.body()), json::parse(R"({"result": ["Echo", "Fail", "Ping", "Report", "Slow", "Tick"]})"));

    // An error from the target becomes status 500, with its whole text, wrapping included, under
    // "error".
    const auto failed = send(call("Fail", "[]"));
    EXPECT_EQ(failed.result_int(), 500);
    EXPECT_EQ(json::parse(failed.body()), json::parse(R"({"error": "boom: it failed"})"));
}

TEST_F(LoopbackBridgeTest, AcceptsItsOwnOriginAndHostNames) {
    // Plain call() requests carry no Origin and are accepted, so this adds the case where the
    // header is present and matches the bridge's address.
    auto fromPage = call("Ping", "[]");
    fromPage.set(http::field::origin, "http://127.0.0.1:" + std::to_string(bridge->port()));
    EXPECT_EQ(send(fromPage).result_int(), 200);
    auto byName = call("Ping", "[]");
    byName.set(http::field::host, "localhost:" + std::to_string(bridge->port()));
    EXPECT_EQ(send(byName).result_int(), 200);
}

TEST_F(LoopbackBridgeTest, RefusesWhatItMustNotRun) {
    const std::string port = std::to_string(bridge->port());
    // Each case changes one thing in a valid Ping call, so its status can be traced to that
    // change; name only labels a failure.
    struct Case {
        std::string name;
        std::function<void(Request&)> change;
        int status;
    };
    // The altered tokens have 63 and 65 characters against the real 64, so a comparison that
    // stopped at the shorter length would accept both. The 100 nested arrays are well-formed JSON,
    // so their 400 comes from the depth and not from the syntax.
    const std::vector<Case> cases = {
        {"no token", [](Request& r) { r.erase(http::field::authorization); }, 401},
        {"wrong token", [&](Request& r) { r.set(http::field::authorization, "Bearer " + std::string(64, '0')); }, 401},
        {"token prefix", [&](Request& r) { r.set(http::field::authorization, "Bearer " + bridge->token().substr(0, 63)); }, 401},
        {"token with extra", [&](Request& r) { r.set(http::field::authorization, "Bearer " + bridge->token() + "0"); }, 401},
        {"basic scheme", [&](Request& r) { r.set(http::field::authorization, "Basic " + bridge->token()); }, 401},
        {"foreign origin", [](Request& r) { r.set(http::field::origin, "http://evil.example"); }, 403},
        {"origin on another port", [](Request& r) { r.set(http::field::origin, "http://127.0.0.1:1"); }, 403},
        {"null origin", [](Request& r) { r.set(http::field::origin, "null"); }, 403},
        {"rebound host name", [&](Request& r) { r.set(http::field::host, "evil.example:" + port); }, 403},
        {"host without port", [](Request& r) { r.set(http::field::host, "127.0.0.1"); }, 403},
        {"no host", [](Request& r) { r.erase(http::field::host); }, 403},
        {"bad JSON", [](Request& r) { r.body() = "[1,"; }, 400},
        {"not an array", [](Request& r) { r.body() = R"({"a": 1})"; }, 400},
        {"too deep", [](Request& r) { r.body() = std::string(100, '[') + std::string(100, ']'); }, 400},
        {"unknown operation", [](Request& r) { r.target("/call/NoSuchOperation"); }, 404},
        {"bad operation name", [](Request& r) { r.target("/call/Ping%00"); }, 404},
        {"no operation", [](Request& r) { r.target("/call/"); }, 404},
        {"other method", [](Request& r) { r.method(http::verb::put); }, 405},
    };
    for (const auto& c : cases) {
        auto req = call("Ping", "[]");
        c.change(req);
        // Some cases replaced the body; without this, Content-Length would still be 2, the length
        // of "[]".
        req.prepare_payload();
        const auto res = send(req);
        EXPECT_EQ(res.result_int(), c.status) << c.name;
        // With exceptions turned off, a body that is not JSON parses to a discarded value, for
        // which contains is false: the check fails instead of throwing.
        EXPECT_TRUE(json::parse(res.body(), nullptr, false).contains("error")) << c.name;
    }
    EXPECT_EQ(target.calls("Ping"), 0);
}

TEST_F(LoopbackBridgeTest, RefusesOversizedRequests) {
    // Exactly the limit is still read (and refused as arguments only because it is not JSON).
    EXPECT_EQ(send(call("Echo", std::string(1 << 20, ' '))).result_int(), 400);
    // The brackets and quotes add four bytes to the 1,048,576 in the string, so the body is
    // 1,048,580 bytes long, just over the limit.
    EXPECT_EQ(send(call("Echo", "[\"" + std::string(1 << 20, 'x') + "\"]")).result_int(), 413);
    auto bigHead = call("Ping", "[]");
    // The body is only two bytes, so the 431 is about the size of the head, which has a limit of
    // its own far below that of the body.
    bigHead.set("X-Filler", std::string(9000, 'a'));
    EXPECT_EQ(send(bigHead).result_int(), 431);
    EXPECT_EQ(target.calls("Echo"), 0);
}

TEST_F(LoopbackBridgeTest, AnswersMalformedRequestsWithBadRequest) {
    Client client(bridge->port());
    // Written by hand because prepare_payload would put a proper number in Content-Length.
    EXPECT_EQ(client.sendRaw("GET / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: x\r\n\r\n").result_int(), 400);
}

TEST_F(LoopbackBridgeTest, CutsOffAClientThatNeverFinishesItsRequest) {
    asio::io_context io;
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(asio::ip::address_v4::loopback(), bridge->port()));
    // The blank line that ends a head is left out, so the bridge keeps waiting for more.
    asio::write(socket, asio::buffer("POST /call/Ping HTTP/1.1\r\nHost: " + host() + "\r\n"));
    // The bridge closes the connection when its deadline passes; the read sees the end.
    timeval limit{.tv_sec = 60, .tv_usec = 0};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::array<char, 256> scrap{};
    boost::system::error_code ec;
    const std::size_t read = socket.read_some(asio::buffer(scrap), ec);
    // Zero bytes and eof together mean that the bridge closed the connection without sending an
    // answer.
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(ec, asio::error::eof) << ec.message();
    EXPECT_EQ(target.calls("Ping"), 0);
}

TEST_F(LoopbackBridgeTest, KeepsTheConnectionAlive) {
    // One Client serves all rounds: if the bridge closed the connection after an answer, a later
    // send would throw and fail the test.
    Client client(bridge->port());
    // Also the figure of a sequential round trip (printed, not judged).
    std::vector<double> micros;
    for (int i = 0; i < 201; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto res = client.send(call("Echo", "[" + std::to_string(i) + "]"));
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        // The number differs in each round, so an answer left over from an earlier request would
        // be noticed.
        ASSERT_EQ(json::parse(res.body())["result"], i);
    }
    std::sort(micros.begin(), micros.end());
    // Of the 201 sorted times, index 100 is the middle one, with 100 on either side.
    std::printf("sequential round trip over one connection, median: %.0f us\n", micros[micros.size() / 2]);
}

TEST_F(LoopbackBridgeTest, RunsManySlowCallsAtOnceOnWorkers) {
    constexpr int kCalls = 50;
    std::vector<std::future<Response>> answers;
    // The async policy gives each request its own thread; a deferred one would run only at get(),
    // one after another, and no calls would overlap.
    for (int i = 0; i < kCalls; ++i)
        answers.push_back(std::async(std::launch::async, [this] { return send(call("Slow", "[]")); }));
    for (auto& answer : answers) {
        const auto res = answer.get();
        EXPECT_EQ(res.result_int(), 200);
        EXPECT_EQ(json::parse(res.body())["result"], "done");
    }
    EXPECT_EQ(target.calls("Slow"), kCalls);
    // Each call sleeps 200 ms, long enough for others to start meanwhile. Only some overlap is
    // required, as the number of workers is not fixed here.
    EXPECT_GT(target.peakConcurrency(), 1);
    EXPECT_GT(target.threads().size(), 1u);
    EXPECT_FALSE(target.threads().contains(std::this_thread::get_id()));
}

TEST_F(LoopbackBridgeTest, StopsWithConnectionsOpenAndCallsRunning) {
    // Its one request is finished, but the connection stays open until the test ends, so Stop has
    // to cope with a client that does not hang up.
    Client idle(bridge->port());
    EXPECT_EQ(idle.send(call("Ping", "[]")).result_int(), 200);
    // The target counts a call before it sleeps, so once the loop below sees the count, Stop meets
    // a call that is still in progress.
    auto running = std::async(std::launch::async, [this] { return send(call("Slow", "[]")); });
    while (target.calls("Slow") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    bridge->Stop();
    // The running call finished and was answered before the bridge closed.
    EXPECT_EQ(running.get().result_int(), 200);
    // Stopping a bridge that has already stopped is allowed.
    bridge->Stop();
    // The port number can still be read after Stop, but a new exchange on it must fail, whether in
    // connecting or later.
    EXPECT_THROW(Client(bridge->port()).send(call("Ping", "[]")), boost::system::system_error);
}

}  // namespace
}  // namespace fernway::shell
