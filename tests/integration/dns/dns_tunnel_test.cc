// Leak protection end to end: dig asks the client's DNS forwarder on a high port; the query goes
// through the client's SOCKS5 listener, the reference tunnel server and on to a DNS server on
// loopback; WebRTC block mode refuses STUN requests at the SOCKS5 front end.
#include <boost/asio.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "client/client.h"
#include "client/dns/dns_protection.h"
#include "client/webrtc/webrtc_protection.h"
#include "integration/client/test_config.h"
#include "integration/tls/interop.h"
#include "support/child_process.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";

class LeakProtectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const uint16_t dnsPort = test::freePort();
        resolver.emplace(tls::interop::startPeer({"python3", DNS_SERVER_SCRIPT, std::to_string(dnsPort)}, dnsPort,
                                                 dir.path() / "dns.log"));
        const uint16_t serverPort = test::freePort();
        server.emplace(tls::interop::startPeer({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", serverPort),
                                                "--latency-port", "0", "--user", kUser},
                                               serverPort, dir.path() / "server.log"));
        SessionServices services;
        services.add(std::make_shared<DNSProtection>());
        services.add(std::make_shared<WebRTCProtection>());
        auto made = Client::New(testClientConfig(serverPort, kUser), std::move(services));
        ASSERT_TRUE(made.ok()) << made.error().text();
        tunnelClient = std::move(*made);
        // "global" sends even the loopback resolver through the tunnel.
        ASSERT_TRUE(tunnelClient->GetRoutingEngine().SetMode("global").ok());
        dns = tunnelClient->service<DNSProtection>();
        ASSERT_TRUE(dns);
        dns->SetListenPort(0);
        dns->SetDNSServers({fmt::format("127.0.0.1:{}", dnsPort)});
        ASSERT_TRUE(tunnelClient->Start().ok());
        ASSERT_TRUE(dns->IsEnabled()) << dns->GetStats().error;
        const auto listening = dns->GetStats().listening.front();
        forwarderPort = listening.substr(listening.rfind(':') + 1);
    }
    void TearDown() override {
        if (tunnelClient) {
            EXPECT_TRUE(tunnelClient->Stop().ok());
        }
    }

    // dig's output; dig gives up on its own after one try of 10 seconds.
    std::string dig(std::vector<std::string> args) {
        args.insert(args.begin(), {"dig", "@127.0.0.1", "-p", forwarderPort, "+tries=1", "+time=10"});
        auto child = test::ChildProcess::start(args, dir.path() / fmt::format("dig{}.log", ++digRuns));
        EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text());
        if (!child) return {};
        for (int i = 0; i < 300 && child->running(); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(child->running()) << "dig did not finish";
        return child->output();
    }

    test::TempDir dir;
    std::optional<tls::interop::Peer> resolver, server;
    std::unique_ptr<Client> tunnelClient;
    std::shared_ptr<DNSProtection> dns;
    std::string forwarderPort;
    int digRuns = 0;
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(LeakProtectionTest, DigGetsIntactAnswersThroughTheTunnel) {
    const std::string small = dig({"small.test", "A"});
    EXPECT_TRUE(has(small, "status: NOERROR")) << small;
    EXPECT_TRUE(has(small, "127.0.0.7")) << small;

    // Over 512 bytes: whole when the asker offers room for it, else marked truncated.
    const std::string big = dig({"+bufsize=4096", "big.test", "TXT"});
    EXPECT_TRUE(has(big, "ANSWER: 10")) << big;
    EXPECT_TRUE(has(big, std::string(199, 'j'))) << big;
    EXPECT_TRUE(has(big, "MSG SIZE  rcvd: 2146")) << big;
    const std::string truncated = dig({"+noedns", "+ignore", "big.test", "TXT"});
    EXPECT_TRUE(has(truncated, "flags: qr tc")) << truncated;
    EXPECT_TRUE(has(truncated, "ANSWER: 0")) << truncated;
    // Left to itself, dig repeats the truncated query over TCP to the same address and gets it whole.
    const std::string retried = dig({"+noedns", "big.test", "TXT"});
    EXPECT_TRUE(has(retried, "ANSWER: 10")) << retried;
    EXPECT_TRUE(has(retried, "(TCP)")) << retried;

    EXPECT_TRUE(has(server->process->output(), fmt::format("-> 127.0.0.1:{}", resolver->port)))
        << server->process->output();
    EXPECT_EQ(dns->GetStats().queriesRouted, 5u);  // the retried query counts once over UDP, once over TCP
}

TEST_F(LeakProtectionTest, AMalformedQueryGetsTheResolversFormatError) {
    asio::io_context io;
    asio::ip::udp::socket socket(io, asio::ip::udp::endpoint(asio::ip::make_address("::1"), 0));
    // A header that announces a question and carries none.
    const std::array<std::uint8_t, 12> malformed = {0xAB, 0xCD, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
    socket.send_to(asio::buffer(malformed),
                   {asio::ip::make_address("::1"), static_cast<std::uint16_t>(std::stoi(forwarderPort))});
    std::array<std::uint8_t, 512> reply{};
    std::size_t received = 0;
    socket.async_receive(asio::buffer(reply),
                         [&](boost::system::error_code ec, std::size_t n) { received = ec ? 0 : n; });
    io.run_for(15s);
    ASSERT_EQ(received, 12u);
    EXPECT_EQ(reply[0], 0xAB);
    EXPECT_EQ(reply[1], 0xCD);
    EXPECT_EQ(reply[3] & 0x0F, 1);  // FORMERR
    EXPECT_TRUE(has(resolver->process->output(), "malformed query")) << resolver->process->output();
}

// The reply code of a SOCKS5 CONNECT to `host`:`port` through the client.
int socksConnect(uint16_t socksPort, const std::string& host, uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    socket.connect({asio::ip::make_address("127.0.0.1"), socksPort});
    const std::uint8_t greeting[] = {5, 1, 0};
    asio::write(socket, asio::buffer(greeting));
    std::uint8_t method[2];
    asio::read(socket, asio::buffer(method));
    std::vector<std::uint8_t> request{5, 1, 0, 3, static_cast<std::uint8_t>(host.size())};
    request.insert(request.end(), host.begin(), host.end());
    request.insert(request.end(), {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port)});
    asio::write(socket, asio::buffer(request));
    std::uint8_t reply[10];
    boost::system::error_code ec;
    asio::read(socket, asio::buffer(reply), ec);
    return ec ? -1 : reply[1];
}

TEST_F(LeakProtectionTest, BlockModeRefusesStunAndTurnAndCountsThem) {
    auto webrtc = tunnelClient->service<WebRTCProtection>();
    ASSERT_TRUE(webrtc && webrtc->IsEnabled());
    ASSERT_TRUE(webrtc->SetMode("block").ok());
    const uint16_t socksPort = tunnelClient->GetListener()->port();
    EXPECT_EQ(socksConnect(socksPort, "localhost", 3478), 1);
    EXPECT_EQ(socksConnect(socksPort, "turn.localhost", 443), 1);
    EXPECT_EQ(webrtc->GetStats().connectionsBlocked, 2u);
    // Neither reached the tunnel server.
    EXPECT_FALSE(has(server->process->output(), ":3478")) << server->process->output();
}

}  // namespace
}  // namespace fernway::client
