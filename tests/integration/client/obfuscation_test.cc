// Traffic obfuscation end to end. Its padding must never reach the destination: through v2ray
// (which knows nothing of it) bulk data comes back byte for byte while the client's TLS 1.3
// records grow by the padding; over TLS 1.2 (stunnel in front of v2ray), which cannot hide
// padding, none is sent and the
// statistics say so; and through the reference server with everything on at once (a vision
// profile, compression, obfuscation; Z-Aduza with obfuscation) every byte still arrives.
#include <algorithm>

#include "client/compression/compression.h"
#include "client/obfuscation/traffic_obfuscation.h"
#include "echo_payloads.h"
#include "greeting_server.h"
#include "record_tap.h"

namespace fernway::client {
namespace {

constexpr std::size_t kBulk = 8 << 20;
// The overhead of a TLS 1.3 record besides its data: the inner content type and the tag.
constexpr std::size_t kRecordOverhead = 17;

class ObfuscationTunnelTest : public TunnelTest {
protected:
    std::shared_ptr<TrafficObfuscation> obfuscationOf(Client& client, const char* mode) {
        auto obfuscation = client.service<TrafficObfuscation>();
        EXPECT_TRUE(obfuscation);
        if (!obfuscation) return nullptr;
        obfuscation->Enable();
        EXPECT_TRUE(obfuscation->SetMode(mode).ok());
        return obfuscation;
    }

    // Bulk text and random bytes, each sent and echoed whole.
    void bulkComesBackWhole(Client& client) {
        const uint16_t socks = client.GetListener()->port();
        for (const auto& payload : {textPayload(kBulk), randomPayload(kBulk)})
            EXPECT_TRUE(echoThrough(socks, destination.port(), payload) == payload);
    }

    // Small writes, each waiting for its echo so that each goes up as a chunk of its own.
    void smallExchanges(Client& client, std::size_t count, std::size_t size) {
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        ASSERT_EQ(socksConnect(socket, client.GetListener()->port(), "127.0.0.1", destination.port()), 0);
        std::string greeting(kGreeting.size(), '\0');
        asio::read(socket, asio::buffer(greeting));
        for (std::size_t i = 0; i < count; ++i) {
            const std::string message(size, static_cast<char>('a' + i % 26));
            asio::write(socket, asio::buffer(message));
            std::string echoed(size, '\0');
            asio::read(socket, asio::buffer(echoed));
            ASSERT_EQ(echoed, message);
        }
    }

    // stunnel speaking TLS 1.2 at most, in front of a plain VLESS server on `port`.
    tls::interop::Peer startTls12Front(uint16_t port) {
        const auto kp = tls::interop::makeCertificate(dir.path(), "front", {"-newkey", "ec", "-pkeyopt",
                                                                            "ec_paramgen_curve:P-256"});
        const uint16_t front = test::freePort();
        const auto conf = dir.path() / "stunnel.conf";
        std::ofstream(conf) << fmt::format(
            "foreground = yes\npid =\nsslVersionMax = TLSv1.2\n[vless]\naccept = 127.0.0.1:{}\n"
            "connect = 127.0.0.1:{}\ncert = {}\nkey = {}\n",
            front, port, kp.cert.string(), kp.key.string());
        return tls::interop::startPeer({"stunnel", conf.string()}, front, dir.path() / "stunnel.log");
    }

    test::GreetingServer destination{std::string(kGreeting)};
};

TEST_F(ObfuscationTunnelTest, AStandardServerGetsIntactDataWhilePaddingShowsInTls13RecordSizes) {
    auto v2ray = startV2ray(dir.path());
    test::RecordTap tap(v2ray.port);
    auto client = startClient(configFor(tap.port()));
    ASSERT_TRUE(client);
    auto obfuscation = obfuscationOf(*client, "padding");
    ASSERT_TRUE(obfuscation);
    client->service<Compression>()->Enable();
    bulkComesBackWhole(*client);

    // 100-byte writes go out as records of 117 bytes plus padding: 0 to 64 bytes, or a wider draw
    // (at most 100 + 255) while the models, which start from random weights, rate the traffic a threat.
    constexpr std::size_t kMostPadding = 100 + 255;
    const std::size_t before = tap.applicationRecords().size();
    smallExchanges(*client, 40, 100);
    const auto records = tap.applicationRecords();
    const auto padded = std::count_if(
        records.begin() + static_cast<std::ptrdiff_t>(before), records.end(),
        [](std::size_t n) { return n > 100 + kRecordOverhead && n <= 100 + kRecordOverhead + kMostPadding; });
    EXPECT_GE(padded, 30) << "of " << records.size() - before << " records";
    const auto stats = obfuscation->GetStats();
    EXPECT_GT(stats.paddingBytesCarried, 0u);
    EXPECT_EQ(stats.paddingBytesDropped, 0u);
    EXPECT_GE(stats.packetsObfuscated, 40u);
    EXPECT_TRUE(client->Stop().ok());
}

TEST_F(ObfuscationTunnelTest, OverTls12NoPaddingIsSentAndTheStatisticsSaySo) {
    auto v2ray = startV2ray(dir.path(), false);
    auto front = startTls12Front(v2ray.port);
    auto client = startClient(configFor(front.port));
    ASSERT_TRUE(client);
    auto obfuscation = obfuscationOf(*client, "all");
    ASSERT_TRUE(obfuscation);
    bulkComesBackWhole(*client);
    const auto stats = obfuscation->GetStats();
    EXPECT_EQ(stats.paddingBytesCarried, 0u);
    EXPECT_GT(stats.paddingBytesDropped, 0u);
    EXPECT_TRUE(client->Stop().ok());
}

TEST_F(ObfuscationTunnelTest, EverythingAtOnceThroughTheReferenceServer) {
    auto server = startServer();
    struct Case {
        const char* name;
        bool zaduza;
        const char* profile;
    };
    for (const Case& c : {Case{"vision, compression and obfuscation", false, "download"},
                          Case{"Z-Aduza, vision and obfuscation", true, "zoom"}}) {
        SCOPED_TRACE(c.name);
        auto settings = configFor(server.port);
        settings.ZAduza = c.zaduza;
        auto created = Client::New(settings, standardServices());
        ASSERT_TRUE(created.ok()) << created.error().text();
        auto& client = **created;
        client.SetVisionPacing(false);  // the profiles' pauses would make megabytes take minutes
        ASSERT_TRUE(client.GetRoutingEngine().SetMode("global").ok());
        ASSERT_TRUE(client.Start().ok());
        client.SetMimicryProfile(c.profile);
        auto obfuscation = obfuscationOf(client, "all");
        ASSERT_TRUE(obfuscation);
        client.service<Compression>()->Enable();
        bulkComesBackWhole(client);
        smallExchanges(client, 10, 100);
        EXPECT_GT(obfuscation->GetStats().paddingBytesCarried, 0u);
        EXPECT_TRUE(client.Stop().ok());
    }
}

}  // namespace
}  // namespace fernway::client
