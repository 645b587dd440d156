// Vision framing end to end: the real client, in each profile, through the reference server to
// an echo destination: every byte arrives and comes back, in bulk and with the pacing on.
#include "integration/client/tunnel_fixture.h"
#include "support/echo_server.h"
#include "transfer.h"

namespace fernway::client {
namespace {

struct ProfileCase {
    const char* profile;
    bool framed;
};

// The table's seven rows by name, and one text that gets the default row.
const std::vector<ProfileCase> kFramedProfiles{{"zoom", true},     {"video", true},    {"rutube", true},
                                               {"browser", true},  {"download", true}, {"vk_video", true},
                                               {"yandex_disk", true}, {"anything else", true}};

class VisionTunnelTest : public TunnelTest {
protected:
    // A started client in "global" mode; the pacing must be chosen before Start.
    std::unique_ptr<Client> startVisionClient(const config::ClientConfig& settings, bool pacing) {
        auto client = Client::New(settings, {});
        EXPECT_TRUE(client.ok()) << client.error().text();
        if (!client) return nullptr;
        (*client)->SetVisionPacing(pacing);
        EXPECT_TRUE((*client)->GetRoutingEngine().SetMode("global").ok());
        EXPECT_TRUE((*client)->Start().ok());
        return std::move(*client);
    }

    // `sent` to the echo destination through the client's SOCKS5 listener, and what came back.
    std::vector<std::uint8_t> exchange(Client& client, const std::vector<std::uint8_t>& sent) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        EXPECT_EQ(socksConnect(socket, client.GetListener()->port(), "127.0.0.1", echo.port()), 0);
        return vision::test::echoThrough(
            sent,
            [&](const std::vector<std::uint8_t>& data) {
                boost::system::error_code ec;
                asio::write(socket, asio::buffer(data), ec);
                socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
            },
            [&](std::vector<std::uint8_t>& buffer) -> std::size_t {
                boost::system::error_code ec;
                const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
                return ec ? 0 : n;
            });
    }

    // How many connections the server took as framed.
    std::size_t framedConnections(tls::interop::Peer& server) {
        const std::string output = server.process->output();
        std::size_t count = 0;
        for (auto at = output.find("frames its stream (vision)"); at != std::string::npos;
             at = output.find("frames its stream (vision)", at + 1))
            ++count;
        return count;
    }

    test::EchoServer echo;
};

// The pacing is off here: the profiles' pauses would make megabytes take minutes.
TEST_F(VisionTunnelTest, BulkTransfersInEveryProfileArriveWhole) {
    auto server = startServer();
    auto client = startVisionClient(configFor(server.port), false);
    ASSERT_TRUE(client);
    std::uint8_t seed = 0;
    for (const auto& c : kFramedProfiles) {
        SCOPED_TRACE(c.profile);
        client->SetMimicryProfile(c.profile);
        const auto sent = vision::test::pattern(vision::test::bulkBytes(), ++seed);
        const auto back = exchange(*client, sent);
        EXPECT_EQ(back.size(), sent.size());
        EXPECT_TRUE(back == sent);
    }
    EXPECT_TRUE(client->Stop().ok());
    EXPECT_EQ(framedConnections(server), kFramedProfiles.size());
}

TEST_F(VisionTunnelTest, PacedExchangesArriveWholeAndOnlyMimicryProfilesFrame) {
    auto server = startServer();
    auto client = startVisionClient(configFor(server.port), true);
    ASSERT_TRUE(client);
    auto cases = kFramedProfiles;
    cases.push_back({"default", false});
    cases.push_back({"", false});
    std::size_t framed = 0;
    std::uint8_t seed = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        client->SetMimicryProfile(c.profile);
        const auto sent = vision::test::pattern(48 * 1024, ++seed);
        EXPECT_TRUE(exchange(*client, sent) == sent);
        framed += c.framed ? 1 : 0;
        // The server has logged its decision before it answered.
        EXPECT_EQ(framedConnections(server), framed);
    }
    EXPECT_TRUE(client->Stop().ok());
}

// A ZAduza packet in the first frame: the server tells it from a plain packet by its tag alone.
TEST_F(VisionTunnelTest, ZAduzaOpeningsAreFramedToo) {
    auto server = startServer();
    auto settings = configFor(server.port);
    settings.ZAduza = true;
    auto client = startVisionClient(settings, false);
    ASSERT_TRUE(client);
    const std::vector<ProfileCase> cases{{"zoom", true}, {"download", true}, {"default", false}};
    std::size_t framed = 0;
    std::uint8_t seed = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        client->SetMimicryProfile(c.profile);
        const auto sent = vision::test::pattern(1 << 20, ++seed);
        EXPECT_TRUE(exchange(*client, sent) == sent);
        framed += c.framed ? 1 : 0;
        EXPECT_EQ(framedConnections(server), framed);
    }
    EXPECT_TRUE(client->Stop().ok());
}

}  // namespace
}  // namespace fernway::client
