// A tunnel server reached over IPv6: a configuration whose server is "[::1]:port" carries traffic
// to a local site, in process and through the headless client.
#include <csignal>

#include "support/ipv6_loopback.h"
#include "support/reference_server.h"
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

class IPv6ServerTest : public TunnelTest {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can dereference
    // `server` unchecked.
    void SetUp() override {
        FERNWAY_SKIP_WITHOUT_IPV6_LOOPBACK();
        TunnelTest::SetUp();
        auto started = test::startServerOnIPv6Loopback(FERNWAY_SERVER, kUser, dir.path() / "server6.log");
        ASSERT_TRUE(started) << started.error().text();
        server.emplace(std::move(*started));
    }

    // The brackets keep the colons of the address apart from the one before the port. A failed
    // validation is recorded, but the configuration is still returned.
    config::ClientConfig ipv6Config() {
        auto c = configFor(server->port);
        c.Server = fmt::format("[::1]:{}", server->port);
        auto valid = c.Validate();
        EXPECT_TRUE(valid) << valid.error().text();
        return c;
    }

    std::string page() const { return fmt::format("http://127.0.0.1:{}/page.txt", web4->port); }
    // The request reached the site from the server's side of the tunnel.
    void expectServerCarried() const {
        // The page alone would not prove the tunnel was used, since a direct connection to the
        // local site fetches it too. The server's own output has to name the site as a target.
        const auto output = server->process.output();
        EXPECT_NE(output.find(fmt::format("-> 127.0.0.1:{}", web4->port)), std::string::npos) << output;
    }

    std::optional<test::ListeningServer> server;
};

TEST_F(IPv6ServerTest, TheClientReachesASiteThroughIt) {
    auto client = startClient(ipv6Config());
    ASSERT_TRUE(client);
    EXPECT_EQ(curl("--socks5", client->GetListener()->port(), page()), kPage);
    EXPECT_TRUE(client->Stop().ok());
    expectServerCarried();
}

TEST_F(IPv6ServerTest, TheHeadlessClientReachesASiteThroughIt) {
    // The client runs in another process and cannot be asked for its port, so the port is chosen
    // here, written to its configuration and given to startPeer.
    const uint16_t socks = test::freePort();
    auto c = ipv6Config();
    c.LocalSocks5 = fmt::format("127.0.0.1:{}", socks);
    const auto configFile = dir.path() / "client.yaml";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // client starts.
    std::ofstream(configFile) << config::MarshalYAML(c);
    auto cli = tls::interop::startPeer({FERNWAY_CLI, "run", configFile.string(), "--mode", "global"}, socks,
                                       dir.path() / "cli.log");
    ASSERT_TRUE(cli.process);
    EXPECT_EQ(curl("--socks5", socks, page()), kPage);
    kill(cli.process->pid(), SIGINT);
    // Waits up to 5 s (100 × 50 ms) for SIGINT to end the client.
    for (int i = 0; i < 100 && cli.process->running(); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(cli.process->running());
    expectServerCarried();
}

}  // namespace
}  // namespace fernway::client
