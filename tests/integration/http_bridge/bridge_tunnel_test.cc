// The HTTP proxy bridge end to end on loopback: curl through the bridge, the tunnel client and a
// real tunnel server to python's http.server and to openssl s_server, and hostile clients.
#include <fstream>
#include <mutex>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "client/client.h"
#include "client/http_bridge/http_proxy_bridge.h"
#include "integration/client/test_config.h"
#include "integration/tls/interop.h"
#include "support/child_process.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr const char* kPage = "hello through the HTTP bridge\n";
// Short, so the silent client is cut well within the test's time; production keeps 60 s.
constexpr auto kDeadline = 1s;

class BridgeTunnelTest : public ::testing::Test {
protected:
    void SetUp() override {
        previousSink = base::setLogSink([this](std::string_view line) {
            std::lock_guard lock(logMutex);
            log.emplace_back(line);
        });
        std::ofstream(dir.path() / "page.txt") << kPage;
        const uint16_t webPort = test::freePort();
        // HTTP/1.1 so that the server keeps connections open between requests.
        web.emplace(tls::interop::startPeer({"python3", "-m", "http.server", "--protocol", "HTTP/1.1", "--bind", "127.0.0.1",
                                        "--directory", dir.path().string(), std::to_string(webPort)},
                                       webPort, dir.path() / "web.log"));
        const uint16_t serverPort = test::freePort();
        server.emplace(tls::interop::startPeer({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", serverPort),
                                           "--latency-port", "0", "--user", kUser},
                                          serverPort, dir.path() / "server.log"));
        tunnelClient = startClient(serverPort);
        ASSERT_TRUE(tunnelClient);
        bridge.emplace(bridgeIo, "127.0.0.1", std::to_string(tunnelClient->GetListener()->port()), "127.0.0.1", "0",
                       session.get_token(), kDeadline);
        auto started = bridge->Start();
        ASSERT_TRUE(started.ok()) << started.error().text();
        ioThread = std::thread([this] { bridgeIo.run(); });
    }

    void TearDown() override {
        session.request_stop();
        if (bridge) {
            EXPECT_TRUE(bridge->Stop().ok());
        }
        work.reset();
        if (ioThread.joinable()) ioThread.join();
        if (tunnelClient) {
            EXPECT_TRUE(tunnelClient->Stop().ok());
        }
        base::setLogSink(std::move(previousSink));
    }

    std::unique_ptr<Client> startClient(uint16_t serverPort) {
        auto client = Client::New(testClientConfig(serverPort, kUser), {});
        EXPECT_TRUE(client.ok()) << client.error().text();
        if (!client) return nullptr;
        // "global" sends even loopback destinations through the tunnel.
        EXPECT_TRUE((*client)->GetRoutingEngine().SetMode("global").ok());
        auto started = (*client)->Start();
        EXPECT_TRUE(started.ok()) << started.error().text();
        return std::move(*client);
    }

    std::string proxy() const { return "http://" + bridge->GetAddress(); }
    std::string pageURL() const { return fmt::format("http://127.0.0.1:{}/page.txt", web->port); }

    // curl's standard output and errors; curl is bounded by its own limit and by ours.
    std::string curl(std::vector<std::string> args) {
        args.insert(args.begin(), {"curl", "-sS", "--max-time", "20", "-x", proxy()});
        auto child = test::ChildProcess::start(args, dir.path() / fmt::format("curl{}.log", ++curlRuns));
        EXPECT_TRUE(child.ok());
        if (!child) return {};
        for (int i = 0; i < 300 && child->running(); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_FALSE(child->running()) << "curl did not finish";
        return child->output();
    }

    std::size_t countLogged(const std::string& text) {
        std::lock_guard lock(logMutex);
        return std::count_if(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    // A connection's end may be logged just after the client has seen it: waits for `count` lines.
    std::size_t awaitLogged(const std::string& text, std::size_t count) {
        for (int i = 0; i < 200 && countLogged(text) < count; ++i) std::this_thread::sleep_for(10ms);
        return countLogged(text);
    }

    // Sends `request` on a fresh connection and reads until the bridge closes it (at most 10 s).
    std::string rawExchange(const std::string& request) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                               static_cast<uint16_t>(std::stoi(bridge->GetAddress().substr(10)))));
        if (!request.empty()) asio::write(socket, asio::buffer(request));
        std::string answer;
        bool closed = false;
        asio::async_read(socket, asio::dynamic_buffer(answer), [&](boost::system::error_code, std::size_t) { closed = true; });
        io.run_for(10s);
        EXPECT_TRUE(closed) << "the bridge kept the connection open";
        return answer;
    }

    test::TempDir dir;
    std::optional<tls::interop::Peer> web, server;
    std::unique_ptr<Client> tunnelClient;
    asio::io_context bridgeIo;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{bridgeIo.get_executor()};
    std::thread ioThread;
    std::stop_source session;
    std::optional<HTTPProxyBridge> bridge;
    int curlRuns = 0;
    std::mutex logMutex;  // guards log
    std::vector<std::string> log;
    base::LogSink previousSink;
};

TEST_F(BridgeTunnelTest, PlainRequestsReachTheDestinationThroughTheTunnelOnePerConnection) {
    // Two URLs in one curl run: the bridge answers each on its own connection.
    const std::string out = curl({"-w", "[%{num_connects}]", pageURL(), pageURL()});
    EXPECT_EQ(out, std::string(kPage) + "[1]" + kPage + "[1]");
    EXPECT_EQ(countLogged(fmt::format("[HTTP Bridge] GET {}", pageURL())), 2u);
    EXPECT_NE(server->process->output().find(fmt::format("-> 127.0.0.1:{}", web->port)), std::string::npos)
        << server->process->output();
}

TEST_F(BridgeTunnelTest, ConnectCarriesTlsAndKeepsOneConnectionForSeveralRequests) {
    const auto certs = tls::interop::makeCertificate(dir.path(), "https", {"-newkey", "ec", "-pkeyopt",
                                                                           "ec_paramgen_curve:P-256"});
    const uint16_t tlsPort = test::freePort();
    auto https = tls::interop::startPeer({"openssl", "s_server", "-www", "-accept", std::to_string(tlsPort), "-cert",
                                          certs.cert.string(), "-key", certs.key.string()},
                                         tlsPort, dir.path() / "s_server.log");
    const std::string page = curl({"-k", fmt::format("https://127.0.0.1:{}/", tlsPort)});
    EXPECT_NE(page.find("s_server -www"), std::string::npos) << page;
    EXPECT_EQ(countLogged(fmt::format("[HTTP Bridge] CONNECT 127.0.0.1:{}", tlsPort)), 1u);

    // Through a tunnel the destination's keep-alive holds: the second request reuses it.
    const std::string out = curl({"--proxytunnel", "-w", "[%{num_connects}]", pageURL(), pageURL()});
    EXPECT_EQ(out, std::string(kPage) + "[1]" + kPage + "[0]");
    EXPECT_EQ(countLogged(fmt::format("[HTTP Bridge] CONNECT 127.0.0.1:{}", web->port)), 1u);
}

TEST_F(BridgeTunnelTest, SmugglingAttemptIsRefusedBeforeAnythingIsForwarded) {
    const std::string smuggled = fmt::format(
        "POST http://127.0.0.1:{0}/page.txt HTTP/1.1\r\nHost: 127.0.0.1:{0}\r\nContent-Length: 44\r\n"
        "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
        web->port);
    const std::string answer = rawExchange(smuggled);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400 Bad Request\r\n")) << answer;
    EXPECT_EQ(web->process->output().find("smuggled"), std::string::npos);
    EXPECT_EQ(server->process->output().find(fmt::format("-> 127.0.0.1:{}", web->port)), std::string::npos);
}

TEST_F(BridgeTunnelTest, SilentAndSlowClientsAreCutAtTheDeadline) {
    EXPECT_EQ(rawExchange(""), "");
    // A head that never ends is cut too, however it trickles in.
    EXPECT_EQ(rawExchange("GET http://127.0.0.1/ HTTP/1.1\r\nX-Slow: "), "");
    EXPECT_EQ(awaitLogged("[HTTP Bridge] Failed to read request: i/o timeout", 2), 2u);
}

}  // namespace
}  // namespace fernway::client
