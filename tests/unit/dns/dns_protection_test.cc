// The forwarder with real sockets: a UDP asker on loopback, and a scripted peer in place of the
// session's SOCKS5 listener that plays the resolver behind it.
#include "client/dns/dns_protection.h"

#include <future>
#include <thread>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "config/client_config.h"
#include "support/log_capture.h"
#include "unit/dns/dns_messages.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Accepts SOCKS5 connections and answers each framed query with `answer(query)`; a null answer
// means it reads the query and then says nothing. Keeps what it saw.
class ScriptedSocks5 {
public:
    // `serve` is queued before the thread starts, so `io.run()` has work from the outset and does
    // not return at once.
    explicit ScriptedSocks5(std::function<std::optional<Bytes>(const Bytes&)> reply) : answer(std::move(reply)) {
        acceptor.listen();
        asio::co_spawn(io, serve(), asio::detached);
        thread = std::thread([this] { io.run(); });
    }
    // An accept is always pending, so `run` would not return by itself: without `stop` the join
    // would hang. Tests declare this object before the forwarder, which is therefore destroyed
    // first, while its peer still runs.
    ~ScriptedSocks5() {
        io.stop();
        thread.join();
    }
    // The acceptor binds port 0, so the system picks a free port and it has to be read back here.
    std::string port() const { return std::to_string(acceptor.local_endpoint().port()); }

    // The lists are filled on this object's own thread, so a test must hold the lock while it
    // reads them.
    std::mutex mu;  // guards what follows
    std::vector<Bytes> requests, framedQueries;

private:
    asio::awaitable<void> serve() {
        for (;;) {
            // Each connection runs in its own coroutine, so a session left silent does not stop
            // later ones from being accepted. The shared pointer keeps the socket open for as long
            // as its session runs.
            auto socket = std::make_shared<asio::ip::tcp::socket>(co_await acceptor.async_accept(asio::use_awaitable));
            asio::co_spawn(io, session(socket), asio::detached);
        }
    }
    asio::awaitable<void> session(std::shared_ptr<asio::ip::tcp::socket> socket) {
        // A greeting offering one method takes 3 bytes. A CONNECT to an IPv4 address takes 10:
        // four of header, four of address and two of port. A resolver given by name or IPv6
        // address would need another size and put the reads that follow out of step.
        Bytes greeting(3), request(10), length(2);
        co_await asio::async_read(*socket, asio::buffer(greeting), asio::use_awaitable);
        const Bytes method{5, 0}, connected{5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
        co_await asio::async_write(*socket, asio::buffer(method), asio::use_awaitable);
        co_await asio::async_read(*socket, asio::buffer(request), asio::use_awaitable);
        co_await asio::async_write(*socket, asio::buffer(connected), asio::use_awaitable);
        co_await asio::async_read(*socket, asio::buffer(length), asio::use_awaitable);
        // DNS over a stream puts a two-byte length first, high byte first: 0, 29 announces 29
        // bytes.
        Bytes query(length[0] << 8 | length[1]);
        co_await asio::async_read(*socket, asio::buffer(query), asio::use_awaitable);
        {
            // Recorded before the reply is produced, so a test that has its answer also finds the
            // query here. The block releases the lock before the coroutine can suspend again.
            std::lock_guard lock(mu);
            requests.push_back(request);
            Bytes framed = length;
            framed.insert(framed.end(), query.begin(), query.end());
            framedQueries.push_back(framed);
        }
        auto reply = answer(query);
        if (!reply) {
            // Waiting keeps the socket open. Returning at once would close it, and the forwarder
            // would see the end of the stream instead of running into its own timeout.
            asio::steady_timer never(io, 1h);
            co_await never.async_wait(asio::use_awaitable);
            co_return;
        }
        Bytes framed{static_cast<std::uint8_t>(reply->size() >> 8), static_cast<std::uint8_t>(reply->size())};
        framed.insert(framed.end(), reply->begin(), reply->end());
        co_await asio::async_write(*socket, asio::buffer(framed), asio::use_awaitable);
    }

    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
    std::function<std::optional<Bytes>(const Bytes&)> answer;
    std::thread thread;
};

// Plays the session around a forwarder: `io` runs on its own thread, while the test thread asks
// questions through separate io_contexts. The forwarder is a local of each test body, so it is
// already gone when `TearDown` runs.
class DNSProtectionTest : public ::testing::Test {
protected:
    // Starts `protection` as the session would, with `socks` as its SOCKS5 listener.
    void startSession(DNSProtection& protection, const ScriptedSocks5& socks) {
        SessionContext context{io, tasks, config, "127.0.0.1", socks.port()};
        ASSERT_TRUE(protection.start(context).ok());
    }
    void TearDown() override {
        // Stop first, then drop the work guard, then join: `run` returns only once nothing is left
        // to do, and a task still waiting or a guard still held would block the join.
        tasks.requestStop();
        work.reset();
        thread.join();
    }

    // Reads back the port the system chose. The last colon is the one before the port, even in an
    // IPv6 address full of colons. With no listener it records a failure and returns 0, which
    // `ask` turns into an empty answer.
    static std::uint16_t portOf(const DNSProtection& protection) {
        const auto stats = protection.GetStats();
        EXPECT_FALSE(stats.listening.empty());
        if (stats.listening.empty()) return 0;
        return static_cast<std::uint16_t>(std::stoi(stats.listening.front().substr(stats.listening.front().rfind(':') + 1)));
    }

    // Sends `datagram` to the forwarder and returns the answer, or nothing within `wait`.
    std::optional<Bytes> ask(const DNSProtection& protection, const Bytes& datagram, const char* from = "127.0.0.1",
                             std::chrono::milliseconds wait = 3000ms) {
        const auto port = portOf(protection);
        if (port == 0) return std::nullopt;
        asio::io_context local;
        // Asker and forwarder share the address `from`, so passing "::1" exercises the IPv6
        // listener on the same port number.
        asio::ip::udp::socket socket(local, asio::ip::udp::endpoint(asio::ip::make_address(from), 0));
        socket.send_to(asio::buffer(datagram), {asio::ip::make_address(from), static_cast<std::uint16_t>(port)});
        Bytes buffer(65535);
        std::optional<Bytes> answer;
        socket.async_receive(asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
            if (!ec) answer = Bytes(buffer.begin(), buffer.begin() + n);
        });
        // Returns as soon as the receive completes, since the context then has no work left;
        // `wait` is spent in full only when nothing comes. In that case the handler does not run
        // and `answer` stays empty.
        local.run_for(wait);
        return answer;
    }

    // The queries over one TCP connection, as a resolver library repeats a truncated one; the
    // answers that came, in order.
    std::vector<Bytes> askOverTcp(const DNSProtection& protection, const std::vector<Bytes>& queries) {
        asio::io_context local;
        asio::ip::tcp::socket socket(local);
        std::vector<Bytes> answers;
        // Each query waits for its answer before the next is sent. A failed step throws out of the
        // coroutine, and the empty completion handler drops the exception, so the caller sees the
        // failure as a list with fewer answers than queries.
        asio::co_spawn(
            local,
            [&]() -> asio::awaitable<void> {
                co_await socket.async_connect({asio::ip::make_address("127.0.0.1"), portOf(protection)},
                                              asio::use_awaitable);
                for (const auto& query : queries) {
                    Bytes framed{static_cast<std::uint8_t>(query.size() >> 8), static_cast<std::uint8_t>(query.size())};
                    framed.insert(framed.end(), query.begin(), query.end());
                    co_await asio::async_write(socket, asio::buffer(framed), asio::use_awaitable);
                    Bytes length(2);
                    co_await asio::async_read(socket, asio::buffer(length), asio::use_awaitable);
                    Bytes answer(length[0] << 8 | length[1]);
                    co_await asio::async_read(socket, asio::buffer(answer), asio::use_awaitable);
                    answers.push_back(std::move(answer));
                }
            },
            [](std::exception_ptr) {});
        local.run_for(3000ms);
        return answers;
    }

    asio::io_context io;
    // Keeps `io.run()` from returning while no forwarder is active; it is optional so that
    // `TearDown` can release it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{io.get_executor()};
    // Starts running during construction, so it must stay declared after `io` and `work`.
    std::thread thread{[this] {
        io.run();
    }};
    base::TaskGroup tasks;
    config::ClientConfig config;
};

// Counts matching lines, not occurrences: a line holding the text twice counts once.
std::size_t countIn(const test::LogCapture& log, std::string_view text) {
    const auto lines = log.lines();
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Used by the scripted peer and by the expectations alike, so a byte altered on the way back shows
// up as a mismatch.
Bytes echoAnswer(const Bytes& query) { return dns::test::answer(query, 1); }

TEST_F(DNSProtectionTest, QueryGoesFramedThroughSocks5AndTheAnswerComesBackUnframed) {
    ScriptedSocks5 socks([](const Bytes& q) { return echoAnswer(q); });
    DNSProtection protection(0);
    protection.SetDNSServers({"10.1.2.3", "10.9.9.9"});
    startSession(protection, socks);
    ASSERT_TRUE(protection.IsEnabled());

    const auto query = dns::test::query("example.com", 0x4242);
    for (const char* from : {"127.0.0.1", "::1"}) EXPECT_EQ(ask(protection, query, from), echoAnswer(query)) << from;

    std::lock_guard lock(socks.mu);
    ASSERT_EQ(socks.framedQueries.size(), 2u);
    // A high byte of 0 is right only because the query is shorter than 256 bytes: "example.com"
    // makes 29, framed as 0, 29.
    Bytes framed{0, static_cast<std::uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    EXPECT_EQ(socks.framedQueries[0], framed);
    // CONNECT to the first resolver only, port 53.
    EXPECT_EQ(socks.requests[0], (Bytes{5, 1, 0, 1, 10, 1, 2, 3, 0, 53}));
    // Counted once the answer is sent, which the asker may see first.
    for (int i = 0; i < 200 && protection.GetStats().queriesRouted < 2; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(protection.GetStats().queriesRouted, 2u);
}

TEST_F(DNSProtectionTest, NonQueriesGetNoReactionAndFailuresCountAsBlocked) {
    ScriptedSocks5 socks([](const Bytes& q) { return echoAnswer(q); });
    DNSProtection protection(0);
    startSession(protection, socks);
    test::LogCapture log;
    auto response = dns::test::query("example.com");
    // Setting the QR bit is the whole difference between this message and a query that would be
    // forwarded.
    response[2] |= 0x80;
    // Silence can only be shown by waiting it out, hence the short limits here.
    EXPECT_EQ(ask(protection, Bytes(11, 0), "127.0.0.1", 300ms), std::nullopt);
    EXPECT_EQ(ask(protection, response, "127.0.0.1", 300ms), std::nullopt);
    EXPECT_EQ(countIn(log, "DNS query from"), 0u);

    // The list is emptied while the forwarder runs, and the very next query must already fail for
    // want of a server.
    protection.SetDNSServers({});
    EXPECT_EQ(ask(protection, dns::test::query("example.com"), "127.0.0.1", 500ms), std::nullopt);
    EXPECT_EQ(countIn(log, "Failed to forward DNS query: no DNS servers configured"), 1u);
    const auto stats = protection.GetStats();
    // The one blocked query is the failed one; the two datagrams ignored earlier are counted
    // neither as blocked nor as routed.
    EXPECT_EQ(stats.queriesBlocked, 1u);
    EXPECT_EQ(stats.queriesRouted, 0u);
    std::lock_guard lock(socks.mu);
    // Nothing reached the peer: the failure comes before any query is sent through SOCKS5.
    EXPECT_TRUE(socks.framedQueries.empty());
}

TEST_F(DNSProtectionTest, LargeAnswersFitTheAskerAndSilentResolversAreCutOff) {
    ScriptedSocks5 socks([](const Bytes& q) -> std::optional<Bytes> {
        // Byte 12 holds the first label's length, so byte 13 is its first letter: 's' for
        // "silent.test", 'b' for "big.test".
        if (q[13] == 's') return std::nullopt;  // "silent.test"
        return dns::test::answer(q, 5);
    });
    // The short timeout must stay well under the 2000ms for which the asker waits below, so that
    // the forwarder gives up first and its log line is there to count.
    DNSProtection protection(0, 300ms);
    startSession(protection, socks);
    const auto plain = ask(protection, dns::test::query("big.test"));
    ASSERT_TRUE(plain);
    // Without EDNS the limit is 512 bytes. The 1086-byte answer does not fit, so just the 26 bytes
    // of header and question come back, with TC set.
    EXPECT_EQ(plain->size(), dns::test::query("big.test").size());
    EXPECT_EQ((*plain)[2] & 0x02, 0x02);
    // Advertising 4096 bytes makes room for the same five records, so this answer must arrive
    // uncut.
    const auto edns = dns::test::query("big.test", 7, 4096);
    EXPECT_EQ(ask(protection, edns), dns::test::answer(edns, 5));
    // Told it was cut, the asker repeats the query over TCP and gets it whole, twice on one connection.
    const auto query = dns::test::query("big.test");
    EXPECT_EQ(askOverTcp(protection, {query, query}), (std::vector<Bytes>{dns::test::answer(query, 5), dns::test::answer(query, 5)}));

    test::LogCapture log;
    EXPECT_EQ(ask(protection, dns::test::query("silent.test"), "127.0.0.1", 2000ms), std::nullopt);
    EXPECT_EQ(countIn(log, "Failed to forward DNS query: failed to read DNS response: i/o timeout"), 1u);
}

TEST_F(DNSProtectionTest, DisableAndEnableServeAgainAndABusyPortIsReportedNotHidden) {
    ScriptedSocks5 socks([](const Bytes& q) { return echoAnswer(q); });
    DNSProtection protection(0);
    startSession(protection, socks);
    ASSERT_TRUE(protection.Disable().ok());
    EXPECT_FALSE(protection.IsEnabled());
    ASSERT_TRUE(protection.Enable().ok());
    const auto query = dns::test::query("again.test");
    // `ask` looks the port up again, so this holds even if `Enable` was given a different one by
    // the system.
    EXPECT_EQ(ask(protection, query), echoAnswer(query));

    const auto taken = protection.GetStats().listening.front();
    // Taking the port the first forwarder holds makes the second one's bind fail for certain.
    DNSProtection second(static_cast<std::uint16_t>(std::stoi(taken.substr(taken.rfind(':') + 1))));
    SessionContext context{io, tasks, config, "127.0.0.1", socks.port()};
    EXPECT_TRUE(second.start(context).ok());  // the session goes on without it
    EXPECT_FALSE(second.IsEnabled());
    const auto enabled = second.Enable();
    ASSERT_FALSE(enabled.ok());
    // The match stops before the port number, which changes from run to run.
    EXPECT_NE(enabled.error().text().find("DNS forwarder not running: listen udp 127.0.0.1:"), std::string::npos)
        << enabled.error().text();
    const auto stats = second.GetStats();
    EXPECT_FALSE(stats.enabled);
    // The reason stays readable in the statistics after the failed call, with the same text that
    // `Enable` returned.
    EXPECT_EQ(stats.error, enabled.error().text());
    EXPECT_TRUE(stats.listening.empty());
}

}  // namespace
}  // namespace fernway::client
