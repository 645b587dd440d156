// The bridge on loopback in front of a scripted SOCKS5 listener that also plays the destination,
// so each test sees the exact bytes the bridge sends on both sides.
#include "client/http_bridge/http_proxy_bridge.h"

#include <mutex>
#include <thread>

#include <sstream>

#include <boost/asio.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "client/http_bridge/loop_guard.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// Makes an awaited operation hand back its error code as the first tuple element instead of
// throwing, so callers must look at it themselves.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// The Keep-Alive field concerns a single connection. It shows whether the bridge rewrote a
// response: a tunnel must carry it through, while a proxied response must lose it.
constexpr const char* kOriginResponse = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nKeep-Alive: timeout=5\r\n\r\nhello";

// Accepts SOCKS5 connections on the test's io_context, answers CONNECT with `replyCode`, then
// plays the destination: reads one request, answers "/echo" with its body in chunks and anything
// else with `originResponse`, then closes, or with `holdOpen` waits for the bridge to close.
class ScriptedSocks {
public:
    explicit ScriptedSocks(asio::io_context& io) : acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(io, acceptLoop(), asio::detached);
    }
    // Posted, so the object must outlive the io_context's run.
    void close() {
        // Closing on the executor keeps the acceptor off the test thread while an accept is
        // pending. That accept then completes with an error, which ends `acceptLoop`.
        asio::post(acceptor.get_executor(), [this] { acceptor.close(); });
    }
    std::string port() const { return std::to_string(acceptor.local_endpoint().port()); }
    // Read without the lock, so set it before the bridge can connect. Anything but 0 ends the
    // connection right after the reply, before a request is read.
    std::uint8_t replyCode = 0;
    // Applies to requests whose answer has not been picked yet, so call it before sending the next
    // one.
    void answerWith(std::string response, bool holdOpenAfter) {
        std::lock_guard lock(mutex);
        originResponse = std::move(response);
        holdOpen = holdOpenAfter;
    }

    // Returns a copy, as do the two getters below, so a test can compare at leisure while the
    // listener goes on recording.
    std::vector<Bytes> requests() {
        std::lock_guard lock(mutex);
        return receivedRequests;
    }
    std::vector<std::string> heads() {
        std::lock_guard lock(mutex);
        return receivedHeads;
    }
    std::vector<std::string> bodies() {
        std::lock_guard lock(mutex);
        return receivedBodies;
    }

private:
    asio::awaitable<void> acceptLoop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(kTuple);
            if (ec) co_return;
            asio::co_spawn(acceptor.get_executor(), serve(std::move(socket)), asio::detached);
        }
    }

    // The socket lives in the coroutine's frame, so returning closes it; that is how the bridge
    // sees the destination hang up.
    asio::awaitable<void> serve(tcp::socket socket) {
        // Four bytes reach just as far as the address type, which decides how much more has to be
        // read.
        Bytes greeting(3), request(4);
        if (std::get<0>(co_await asio::async_read(socket, asio::buffer(greeting), kTuple))) co_return;
        const std::uint8_t method[] = {5, 0};
        co_await asio::async_write(socket, asio::buffer(method), kTuple);
        if (std::get<0>(co_await asio::async_read(socket, asio::buffer(request), kTuple))) co_return;
        // Type 1 leaves 4 address bytes and 2 of port, type 4 leaves 16 and 2. For type 3 the
        // name's length byte must be read first.
        std::size_t rest = request[3] == 1 ? 6 : request[3] == 4 ? 18 : 0;
        if (request[3] == 3) {
            request.resize(5);
            co_await asio::async_read(socket, asio::buffer(&request[4], 1), kTuple);
            // For "example.com" the length byte is 11, so 13 bytes remain and the whole request
            // takes 18.
            rest = request[4] + 2u;
        }
        const std::size_t start = request.size();
        request.resize(start + rest);
        co_await asio::async_read(socket, asio::buffer(&request[start], rest), kTuple);
        {
            // Recorded even when `replyCode` refuses the request, so tests can tell a refused
            // connection from one never tried.
            std::lock_guard lock(mutex);
            receivedRequests.push_back(request);
        }
        const std::uint8_t reply[] = {5, replyCode, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(socket, asio::buffer(reply), kTuple);
        if (replyCode != 0) co_return;
        beast::flat_buffer buffer;
        http::request_parser<http::string_body> parser;
        // 16 MiB, well above the 100000-byte bodies the streaming test sends.
        parser.body_limit(1 << 24);
        if (std::get<0>(co_await http::async_read(socket, buffer, parser, kTuple))) co_return;
        const auto& received = parser.get();
        std::ostringstream head;
        // Writes the request line, the fields and the closing blank line, so tests compare the
        // complete head.
        head << received.base();
        {
            // Stored before the answer is sent, so a client that has read its answer will find the
            // request in the lists.
            std::lock_guard lock(mutex);
            receivedHeads.push_back(head.str());
            receivedBodies.push_back(received.body());
        }
        if (received.target() != "/echo") {
            std::string response;
            bool keepOpen = false;
            {
                // Copied under the lock, then released: holding it across the awaited write would
                // block the test thread, or this same thread in another connection.
                std::lock_guard lock(mutex);
                response = originResponse;
                keepOpen = holdOpen;
            }
            co_await asio::async_write(socket, asio::buffer(response), kTuple);
            // Until the bridge closes its side.
            for (char byte; keepOpen;) {
                // What the bridge still sends is thrown away. Only an error, such as the end of
                // the stream, leaves the loop.
                auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kTuple);
                if (ec) break;
            }
            co_return;
        }
        http::response<http::string_body> echo(http::status::ok, 11, received.body());
        // Chunked whatever framing the request had, which lets tests see that the two directions
        // are framed independently.
        echo.chunked(true);
        co_await http::async_write(socket, echo, kTuple);
    }

    tcp::acceptor acceptor;
    std::mutex mutex;  // guards the received lists and the origin's answer
    std::string originResponse = kOriginResponse;
    bool holdOpen = false;
    std::vector<Bytes> receivedRequests;
    std::vector<std::string> receivedHeads;
    std::vector<std::string> receivedBodies;
};

// Bridge and scripted listeners share `bridgeIo` on one background thread. The client side runs on
// the test thread with an io_context of its own, so its blocking calls do not hold up the bridge.
class BridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before the thread starts, so no line from the bridge is missed. The sink runs
        // on the bridge's thread, hence the lock.
        previousSink = base::setLogSink([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            log.emplace_back(line);
        });
        thread = std::thread([this] { bridgeIo.run(); });
    }
    void TearDown() override {
        // The bridge goes first, while `bridgeIo` still runs. The sink goes back last, after the
        // join, because it captures this fixture and the thread may log until it ends.
        proxyBridge.reset();
        for (auto& socks : scriptedSocks) socks->close();
        work.reset();
        bridgeIo.stop();
        thread.join();
        base::setLogSink(std::move(previousSink));
    }

    HTTPProxyBridge& startBridge(std::string socksPort, std::chrono::steady_clock::duration deadline = 60s) {
        // Port "0" lets the system choose, so the real one is known only after `Start`. Calling
        // this again replaces the earlier bridge.
        proxyBridge.emplace(bridgeIo, "127.0.0.1", std::move(socksPort), "127.0.0.1", "0", session.get_token(),
                            deadline);
        auto started = proxyBridge->Start();
        EXPECT_TRUE(started.ok()) << started.error().text();
        return *proxyBridge;
    }
    uint16_t bridgePort() const { return static_cast<uint16_t>(std::stoi(proxyBridge->GetAddress().substr(10))); }

    tcp::socket connectToBridge(asio::io_context& io) {
        tcp::socket socket(io);
        socket.connect({asio::ip::make_address("127.0.0.1"), bridgePort()});
        return socket;
    }
    // Sends `request` and reads until the bridge closes.
    std::string exchange(const std::string& request) {
        asio::io_context io;
        tcp::socket socket = connectToBridge(io);
        // The whole request is written before any reading. Large bodies do not deadlock, because
        // the scripted destination answers only after it has read all of them.
        asio::write(socket, asio::buffer(request));
        return readAll(socket);
    }
    // Everything until the end of the stream, or what came within 10 seconds.
    static std::string readAll(tcp::socket& socket) {
        std::string out;
        // The read has no size to reach, so in practice it ends with the end-of-stream error. That
        // is the expected finish, and the handler ignores it.
        asio::async_read(socket, asio::dynamic_buffer(out), [](boost::system::error_code, std::size_t) {});
        auto& io = static_cast<asio::io_context&>(socket.get_executor().context());
        // A context that has run out of work would return from `run_for` at once without this.
        io.restart();
        io.run_for(10s);
        // A stopped context ran out of work, which means the read ended; otherwise the 10 seconds
        // passed with the connection still open.
        EXPECT_TRUE(io.stopped()) << "the bridge kept the connection open";
        return out;
    }

    // The bridge may log a connection's end just after the client has seen it, so look a while.
    bool loggedWhere(const std::function<bool(const std::string&)>& match) {
        // Up to 100 rounds of 10ms, about a second. The lock is released before each sleep, or the
        // sink could not add the line being waited for.
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard lock(logMutex);
                if (std::any_of(log.begin(), log.end(), match)) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    bool logged(const std::string& line) {
        // Log lines carry a prefix before the message. The leading space makes the match begin at
        // a word, and `ends_with` rules out extra text after it.
        return loggedWhere([&](const std::string& l) { return l.ends_with(" " + line); });
    }
    // For messages whose tail varies, such as a port number or a system error.
    bool loggedPart(const std::string& text) {
        return loggedWhere([&](const std::string& l) { return l.find(text) != std::string::npos; });
    }

    // Declared before the bridge and the listeners so that it is destroyed after them, as their
    // sockets depend on it.
    asio::io_context bridgeIo;
    // Without this guard `run` would return at once, since nothing is pending when the thread
    // starts.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{bridgeIo.get_executor()};
    std::thread thread;
    // Its token goes to each bridge under test; requesting a stop here stands for the end of the
    // session.
    std::stop_source session;
    // Held by pointer, so the returned reference and the `this` used by running coroutines stay
    // valid when the vector grows.
    ScriptedSocks& addSocks() { return *scriptedSocks.emplace_back(std::make_unique<ScriptedSocks>(bridgeIo)); }

    std::vector<std::unique_ptr<ScriptedSocks>> scriptedSocks;
    std::optional<HTTPProxyBridge> proxyBridge;
    std::mutex logMutex;  // guards log
    std::vector<std::string> log;
    base::LogSink previousSink;
};

TEST_F(BridgeTest, ConnectAsksForTheNameAndCarriesBytesUnchangedIncludingThoseSentEarly) {
    auto& socks = addSocks();
    startBridge(socks.port());
    // The client does not wait for the 200 before its first bytes.
    const std::string answer =
        exchange("CONNECT example.com HTTP/1.1\r\nHost: example.com\r\n\r\nGET /ping HTTP/1.1\r\nHost: a\r\n\r\n");
    // The origin's Keep-Alive field arrives intact: after the 200 the bridge relays bytes without
    // reading them as HTTP.
    EXPECT_EQ(answer, std::string("HTTP/1.1 200 Connection established\r\n\r\n") + kOriginResponse);
    // The cancellation test below reads this many bytes to consume exactly the reply.
    EXPECT_EQ(std::string("HTTP/1.1 200 Connection established\r\n\r\n").size(), 39u);
    ASSERT_EQ(socks.requests().size(), 1u);
    // The address goes out as type 3, a name of 11 letters, so it is not resolved on this side.
    // The target named no port, and 0x01, 0xbb is 443, the default for CONNECT.
    EXPECT_EQ(socks.requests()[0],
              (Bytes{5, 1, 0, 3, 11, 'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'c', 'o', 'm', 0x01, 0xbb}));
    EXPECT_EQ(socks.heads(), (std::vector<std::string>{"GET /ping HTTP/1.1\r\nHost: a\r\n\r\n"}));
    EXPECT_TRUE(logged("[HTTP Bridge] CONNECT example.com"));
}

TEST_F(BridgeTest, PlainRequestGoesInOriginFormAndTheConnectionEndsAfterOneResponse) {
    auto& socks = addSocks();
    startBridge(socks.port());
    const std::string answer = exchange(
        "GET http://127.0.0.1/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nProxy-Authorization: Basic c2VjcmV0\r\n"
        "Proxy-Connection: keep-alive\r\n\r\n"
        "GET http://127.0.0.1/second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Keep-Alive is dropped and `Connection: close` added, so the client knows that no second
    // response will follow.
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
    ASSERT_EQ(socks.requests().size(), 1u) << "the second request on the connection is not carried";
    // A literal IPv4 host travels as type 1 with its four bytes, and a plain http target without a
    // port gets 80.
    EXPECT_EQ(socks.requests()[0], (Bytes{5, 1, 0, 1, 127, 0, 0, 1, 0, 80}));
    // The absolute target shrinks to its path, and both Proxy fields are gone, credentials
    // included: they were meant for the proxy, not the destination. The Via entry is what the loop
    // check recognises if the request returns.
    EXPECT_EQ(socks.heads(), (std::vector<std::string>{"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                                                       "Via: " + forwardMark() + "\r\n\r\n"}));
}

TEST_F(BridgeTest, RequestsThatWouldComeBackToTheBridgeAreRefused) {
    auto& socks = addSocks();
    startBridge(socks.port());
    // The system picked this port at start, so the looping targets have to be built at run time.
    const std::string bridge = std::to_string(bridgePort());
    const std::string loopDetected = "HTTP/1.1 508 Loop Detected\r\nContent-Type: text/plain\r\nContent-Length: 56\r\n\r\n"
                                     "Loop detected: the request would come back to this proxy";
    struct Case {
        std::string request;
        std::string logLine;
    };
    const auto plain = [](const std::string& target) {
        return Case{fmt::format("GET http://{}/ HTTP/1.1\r\nHost: {}\r\n\r\n", target, target),
                    fmt::format("[HTTP Bridge] Refused request for {}: it would come back through this bridge", target)};
    };
    // The same listener is reached through different spellings: a host name in either case, IPv6
    // loopback, the unspecified address and an IPv4-mapped one. The SOCKS5 port counts as a loop
    // too. The last case names a harmless host and is caught by its Via mark alone, even behind
    // another proxy's entry.
    const Case cases[] = {
        plain("127.0.0.1:" + bridge),
        plain("localhost:" + bridge),
        plain("LOCALHOST:" + bridge),
        plain("[::1]:" + bridge),
        plain("0.0.0.0:" + bridge),
        plain("[::ffff:127.0.0.1]:" + bridge),
        plain("127.0.0.1:" + socks.port()),
        {fmt::format("CONNECT 127.0.0.1:{} HTTP/1.1\r\n\r\n", bridge),
         fmt::format("[HTTP Bridge] Refused request for 127.0.0.1:{}: it would come back through this bridge", bridge)},
        {"GET http://a.test/ HTTP/1.1\r\nVia: 1.1 other, " + forwardMark() + "\r\n\r\n",
         "[HTTP Bridge] Refused request: it has come back through this bridge"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(exchange(c.request), loopDetected) << c.request;
        EXPECT_TRUE(logged(c.logLine)) << c.logLine;
    }
    // The refusal comes before any connection to the SOCKS5 listener.
    EXPECT_TRUE(socks.requests().empty());
    // Another port on loopback is someone else's server.
    EXPECT_TRUE(exchange("GET http://127.0.0.1:1/ HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST_F(BridgeTest, RequestAndResponseBodiesStreamThroughWithTheirFraming) {
    auto& socks = addSocks();
    startBridge(socks.port());
    // Larger than the relay buffer, so both bodies take several rounds.
    std::string body(100000, '\0');
    // A repeating alphabet instead of one letter, so that lost or reordered data changes the
    // comparison.
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
    std::string chunked;
    // Gives three chunks of 30000 bytes (7530 in hex) and a last one of 10000 (2710).
    for (std::size_t at = 0; at < body.size(); at += 30000) {
        const std::string piece = body.substr(at, 30000);
        chunked += fmt::format("{:x}\r\n{}\r\n", piece.size(), piece);
    }
    // The zero-length chunk ends the body; without it the bridge would keep waiting for more.
    chunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
    };
    const Case cases[] = {
        {"chunked", "POST http://a.test/echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked},
        {"length", fmt::format("POST http://a.test/echo HTTP/1.1\r\nContent-Length: {}\r\n\r\n{}", body.size(), body)},
    };
    for (const auto& c : cases) {
        const std::string answer = exchange(c.request);
        http::response_parser<http::string_body> response;
        response.body_limit(1 << 24);
        // Without eager parsing `put` would stop after the head and leave the body unread.
        response.eager(true);
        boost::system::error_code ec;
        // One call may consume only part of the input, so the loop feeds it the remainder until
        // the message is complete or an error appears.
        for (std::size_t at = 0; at < answer.size() && !ec && !response.is_done();)
            at += response.put(asio::buffer(answer.data() + at, answer.size() - at), ec);
        ASSERT_FALSE(ec) << c.name << ": " << ec.message();
        ASSERT_TRUE(response.is_done()) << c.name;
        // Holds for the request sent with a length as well, since the scripted destination always
        // answers "/echo" in chunks.
        EXPECT_TRUE(response.chunked()) << c.name << ": the destination's framing is kept";
        EXPECT_EQ(response.get().body(), body) << c.name;
        EXPECT_EQ(response.get()[http::field::connection], "close") << c.name;
        ASSERT_FALSE(socks.bodies().empty());
        EXPECT_EQ(socks.bodies().back(), body) << c.name;
    }
}

TEST_F(BridgeTest, AResponseBodyEndsWhereItsFramingSaysWhateverTheDestinationDoesAfter) {
    auto& socks = addSocks();
    startBridge(socks.port());
    struct Case {
        const char* name;
        std::string response;
        bool holdOpen;
        std::string answer;
        const char* logPart;  // a log line expected, or nullptr
    };
    // With the connection held open, the client's read can end only if the bridge closes by itself
    // once the framing says the body is over. A response with neither length nor chunks runs until
    // the destination closes. In the last case the head has already been passed on with its length
    // of 10, so the shortfall shows only as an early close and a log line.
    const Case cases[] = {
        {"length, then more bytes on a connection left open",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloEXTRA", true,
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", nullptr},
        {"no body by status, on a connection left open", "HTTP/1.1 204 No Content\r\n\r\n", true,
         "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n", nullptr},
        {"until the destination closes", "HTTP/1.1 200 OK\r\n\r\nall of it", false,
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nall of it", nullptr},
        {"cut short of its length", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello", false,
         "HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\nhello",
         "[HTTP Bridge] Failed to read response"},
    };
    for (const auto& c : cases) {
        socks.answerWith(c.response, c.holdOpen);
        EXPECT_EQ(exchange("GET http://a.test/ HTTP/1.1\r\n\r\n"), c.answer) << c.name;
        // A null `logPart` means that nothing is claimed about the log, not that it must be empty.
        if (c.logPart) {
            EXPECT_TRUE(loggedPart(c.logPart)) << c.name;
        }
    }
}

TEST_F(BridgeTest, RefusalsAndFailuresAnswerWithTheirStatus) {
    struct Case {
        const char* name;
        std::string request;
        std::uint8_t socksReply;
        bool socksDown;
        std::string answer;
        std::string logLine;
    };
    const std::string badGateway = "HTTP/1.1 502 Bad Gateway\r\nContent-Type: text/plain\r\nContent-Length: 17\r\n\r\n"
                                   "Failed to connect";
    // The first two are refused before any connection is tried. With both Content-Length and
    // Transfer-Encoding present, two readers could disagree on where the body ends. The other two
    // differ in where SOCKS5 fails: the listener replies 2, or nobody listens, yet the client gets
    // the same 502 and only the log tells them apart.
    const Case cases[] = {
        {"no host", "GET /page HTTP/1.1\r\n\r\n", 0, false,
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 34\r\n\r\n"
         "Invalid request: no host specified",
         "[HTTP Bridge] GET /page"},
        {"smuggling", "POST http://a.test/ HTTP/1.1\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 0,
         false,
         "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 38\r\n\r\n"
         "Invalid request: bad Transfer-Encoding",
         "[HTTP Bridge] Failed to read request: bad Transfer-Encoding"},
        {"refused by the listener", "CONNECT a.test:443 HTTP/1.1\r\n\r\n", 2, false, badGateway,
         "[HTTP Bridge] Failed to connect via SOCKS5: SOCKS5 connection failed: 2"},
        {"listener down", "CONNECT a.test:443 HTTP/1.1\r\n\r\n", 0, true, badGateway,
         "[HTTP Bridge] Failed to connect via SOCKS5: failed to connect to SOCKS5: dial tcp 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        // A fresh listener for each case starts with empty lists, so the count below covers this
        // case alone.
        auto& socks = addSocks();
        socks.replyCode = c.socksReply;
        std::string port = socks.port();
        if (c.socksDown) {
            // Binding finds a free port, and leaving the block closes it again, so the bridge
            // dials a port where nothing listens.
            tcp::acceptor closed(bridgeIo, {asio::ip::make_address("127.0.0.1"), 0});
            port = std::to_string(closed.local_endpoint().port());
        }
        startBridge(port);
        EXPECT_EQ(exchange(c.request), c.answer) << c.name;
        // A request is recorded only in the case with a non-zero reply; the others fail earlier or
        // dial the closed port.
        EXPECT_EQ(socks.requests().size(), c.socksReply ? 1u : 0u) << c.name;
        EXPECT_TRUE(loggedPart(c.logLine)) << c.name;
        proxyBridge.reset();
    }
}

TEST_F(BridgeTest, SilentClientIsCutAtTheDeadline) {
    auto& socks = addSocks();
    startBridge(socks.port(), 300ms);
    asio::io_context io;
    tcp::socket socket = connectToBridge(io);
    // The blank line that ends the head is missing, so the bridge goes on waiting for the rest
    // until its 300ms run out.
    asio::write(socket, asio::buffer(std::string_view("GET http://a.test/ HTTP/1.1\r\n")));
    EXPECT_EQ(readAll(socket), "") << "cut without an answer";
    EXPECT_TRUE(logged("[HTTP Bridge] Failed to read request: i/o timeout"));
    EXPECT_TRUE(socks.requests().empty());
}

TEST_F(BridgeTest, SessionCancellationEndsOpenTunnels) {
    auto& socks = addSocks();
    startBridge(socks.port());
    asio::io_context io;
    tcp::socket socket = connectToBridge(io);
    asio::write(socket, asio::buffer(std::string_view("CONNECT a.test:443 HTTP/1.1\r\n\r\n")));
    std::string established(39, '\0');
    // Reads exactly the 39 bytes of the reply, so whatever `readAll` returns later came through
    // the tunnel.
    asio::read(socket, asio::buffer(established));
    EXPECT_EQ(established, "HTTP/1.1 200 Connection established\r\n\r\n");
    // The tunnel is idle and its deadline is 60 seconds, while `readAll` gives up after 10, so
    // only the stop request can explain the close.
    session.request_stop();
    EXPECT_EQ(readAll(socket), "");
    // Stopping must still succeed when the session has already been cancelled.
    EXPECT_TRUE(proxyBridge->Stop().ok());
    EXPECT_TRUE(logged("[HTTP Bridge] Stopped"));
}

TEST_F(BridgeTest, LifecycleStartsOnceStopsOnceAndListensOnLoopbackOnly) {
    auto& socks = addSocks();
    auto& bridge = startBridge(socks.port());
    EXPECT_TRUE(bridge.IsRunning());
    EXPECT_TRUE(logged(fmt::format("[HTTP Bridge] Starting HTTP proxy bridge on {} (forwarding to SOCKS5 127.0.0.1:{})",
                                   bridge.GetAddress(), socks.port())));
    // The refused second start must leave the running bridge alone, as the successful `Stop` below
    // relies on it.
    auto again = bridge.Start();
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().text(), "HTTP proxy bridge is already running");
    EXPECT_TRUE(bridge.Stop().ok());
    EXPECT_FALSE(bridge.IsRunning());
    EXPECT_TRUE(logged("[HTTP Bridge] Stopped"));
    // Takes the lock because the sink may be adding a line from the bridge's thread.
    const auto lines = [&] {
        std::lock_guard lock(logMutex);
        return log.size();
    };
    // Counted only after "Stopped" has been seen, otherwise that line could arrive late and look
    // like output of the second `Stop`.
    const std::size_t before = lines();
    EXPECT_TRUE(bridge.Stop().ok());
    EXPECT_EQ(lines(), before) << "a stopped bridge stops without a word";

    HTTPProxyBridge open(bridgeIo, "127.0.0.1", "1080", "0.0.0.0", "0", session.get_token());
    auto refused = open.Start();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "failed to start HTTP proxy bridge: listen tcp 0.0.0.0:0: not a loopback address");
    HTTPProxyBridge v6(bridgeIo, "::1", "1080", "::1", "0", session.get_token());
    ASSERT_TRUE(v6.Start().ok());
    // The brackets keep the colons of the IPv6 address apart from the one before the port.
    EXPECT_TRUE(v6.GetAddress().starts_with("[::1]:"));
    EXPECT_TRUE(v6.Stop().ok());
}

}  // namespace
}  // namespace fernway::client
