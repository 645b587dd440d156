// The connection as a state machine: while Connect waits on a server that never answers, the
// status answers and says so, and Disconnect cancels the attempt, leaving nothing behind.
#include <future>

#include <boost/asio/ip/tcp.hpp>

#include "app_fixture.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

class ConnectionStateTest : public AppTest {
protected:
    // A server that completes TCP (the kernel's backlog does it) and never says a word.
    json paramsForSilentServer() {
        return {{"address", fmt::format("127.0.0.1:{}", silent.local_endpoint().port())},
                {"user_id", kUser},
                {"server_name", "www.example.com"},
                {"public_key", kPublicKey},
                {"short_id", "0123456789abcdef"},
                {"fingerprint", "chrome"}};
    }

    bool listening(uint16_t port) {
        asio::ip::tcp::socket probe(io);
        boost::system::error_code refused;
        probe.connect({asio::ip::make_address("127.0.0.1"), port}, refused);
        return !refused;
    }

    // Polls the status until it reads `state`; the longest a status call took, or nothing.
    std::optional<Clock::duration> waitForState(App& app, std::string_view state) {
        Clock::duration longest{};
        for (int i = 0; i < 200; ++i) {
            const auto start = Clock::now();
            const auto status = app.connection().GetStatus();
            longest = std::max(longest, Clock::now() - start);
            if (status["state"] == state) return longest;
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    asio::io_context io;
    asio::ip::tcp::acceptor silent{io, {asio::ip::make_address("127.0.0.1"), 0}};
};

TEST_F(ConnectionStateTest, DisconnectCancelsAConnectWaitingOnASilentServer) {
    const uint16_t socksPort = test::freePort();
    auto options = optionsFor();
    options.localSocks5 = fmt::format("127.0.0.1:{}", socksPort);
    auto app = App::NewApp(options);

    auto connecting = std::async(std::launch::async, [&] { return app->connection().Connect(paramsForSilentServer()); });
    // The handshake waits 10 s for an answer that never comes; meanwhile the status answers.
    const auto longest = waitForState(*app, "connecting");
    ASSERT_TRUE(longest) << app->connection().GetStatus().dump();
    EXPECT_LT(*longest, 2s) << "a status call waited on the connect";
    EXPECT_EQ(app->connection().GetStatus()["connected"], false);
    EXPECT_EQ(app->Call("SetCompressionEnabled", json::array({true})).error().text(), "VPN client is not connected");

    const auto start = Clock::now();
    ASSERT_TRUE(app->connection().Disconnect().ok());
    const auto took = Clock::now() - start;
    EXPECT_LT(took, 5s) << "Disconnect waited for the probe instead of cancelling it";
    ASSERT_EQ(connecting.wait_for(5s), std::future_status::ready);
    const auto outcome = connecting.get();
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text(), "connection cancelled");

    const auto status = app->connection().GetStatus();
    EXPECT_EQ(status["state"], "idle");
    EXPECT_EQ(status["last_error"], "connection cancelled");
    EXPECT_FALSE(listening(socksPort)) << "the SOCKS5 listener was left open";
    EXPECT_FALSE(listening(8888)) << "the HTTP bridge was left open";
    EXPECT_TRUE(proxy->values().empty()) << "the system proxy was changed";
    std::cout << "[ measured ] longest status call while connecting: "
              << std::chrono::duration_cast<std::chrono::microseconds>(*longest).count()
              << " us; Disconnect while connecting: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

    // A cancelled attempt leaves the machine as idle as it found it: the next one may start.
    EXPECT_EQ(app->connection().Disconnect().error().text(), "not connected");
}

TEST_F(ConnectionStateTest, ASecondConnectWhileOneIsBeingMadeIsRefused) {
    auto app = makeApp();
    auto connecting = std::async(std::launch::async, [&] { return app->connection().Connect(paramsForSilentServer()); });
    ASSERT_TRUE(waitForState(*app, "connecting"));
    EXPECT_EQ(app->connection().Connect(paramsForSilentServer()).error().text(), "a connection is being made");
    ASSERT_TRUE(app->connection().Disconnect().ok());
    EXPECT_FALSE(connecting.get().ok());
}

}  // namespace
}  // namespace fernway::app
