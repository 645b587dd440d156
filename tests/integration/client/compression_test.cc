// Compression end to end: through the client and the reference server, which announces that it
// decodes compressed chunks, several MiB of text and of random bytes come back byte for byte from
// an echoing destination, and only the text is counted as compressed; through v2ray, which
// announces nothing, the same bytes pass unchanged and the statistics say compression was not
// applied.
#include <boost/asio/ssl.hpp>

#include "client/compression/chunk_framing.h"
#include "client/compression/compression.h"
#include "echo_payloads.h"
#include "greeting_server.h"

namespace fernway::client {
namespace {

constexpr std::size_t kPayloadSize = 4 << 20;

class CompressionTunnelTest : public TunnelTest {
protected:
    std::shared_ptr<Compression> compressionOf(Client& client) {
        auto compression = client.service<Compression>();
        EXPECT_TRUE(compression);
        compression->Enable();
        return compression;
    }

    test::GreetingServer destination{std::string(kGreeting)};
};

TEST_F(CompressionTunnelTest, TheReferenceServerRestoresCompressedChunksExactly) {
    auto server = startServer();
    auto client = startClient(configFor(server.port));
    ASSERT_TRUE(client);
    auto compression = compressionOf(*client);
    const uint16_t socks = client->GetListener()->port();

    // The first connection hears the announcement; the session's later ones are compressed.
    EXPECT_EQ(echoThrough(socks, destination.port(), "hello"), "hello");
    EXPECT_EQ(compression->GetStats().serverSupport, ServerSupport::announced);

    for (const char* method : {"gzip", "zlib"}) {
        SCOPED_TRACE(method);
        ASSERT_TRUE(compression->SetMethod(method).ok());
        const auto before = compression->GetStats();
        const auto text = textPayload(kPayloadSize);
        EXPECT_TRUE(echoThrough(socks, destination.port(), text) == text);
        const auto afterText = compression->GetStats();
        EXPECT_GT(afterText.bytesUncompressed, before.bytesUncompressed + kPayloadSize / 2);
        EXPECT_LT(afterText.bytesCompressed - before.bytesCompressed,
                  (afterText.bytesUncompressed - before.bytesUncompressed) / 2);

        const auto noise = randomPayload(kPayloadSize);
        EXPECT_TRUE(echoThrough(socks, destination.port(), noise) == noise);
        const auto afterNoise = compression->GetStats();
        EXPECT_EQ(afterNoise.bytesUncompressed, afterText.bytesUncompressed);
        EXPECT_EQ(afterNoise.bytesCompressed, afterText.bytesCompressed);
    }
    EXPECT_EQ(compression->GetStats().bytesSentUnsupported, 5u);  // only the first connection's
    EXPECT_TRUE(client->Stop().ok());
}

TEST_F(CompressionTunnelTest, AStandardServerGetsTheBytesUnchanged) {
    auto v2ray = startV2ray(dir.path());
    auto client = startClient(configFor(v2ray.port));
    ASSERT_TRUE(client);
    auto compression = compressionOf(*client);
    const uint16_t socks = client->GetListener()->port();
    for (const auto& payload : {textPayload(kPayloadSize), textPayload(kPayloadSize)}) EXPECT_TRUE(echoThrough(socks, destination.port(), payload) == payload);
    const auto stats = compression->GetStats();
    EXPECT_EQ(stats.serverSupport, ServerSupport::notAnnounced);
    EXPECT_EQ(stats.bytesUncompressed, 0u);
    EXPECT_EQ(stats.bytesCompressed, 0u);
    EXPECT_EQ(stats.bytesSentUnsupported, 2 * kPayloadSize);
    EXPECT_TRUE(client->Stop().ok());
}

// The reference server's side, spoken by hand: chunks restored in order, and a broken chunk ends
// the connection instead of reaching the destination.
TEST_F(CompressionTunnelTest, TheReferenceServerEndsAConnectionWhoseChunksAreBroken) {
    auto server = startServer();
    asio::io_context io;
    asio::ssl::context context{asio::ssl::context::tls_client};
    context.set_verify_mode(asio::ssl::verify_none);
    asio::ssl::stream<asio::ip::tcp::socket> tls{io, context};
    tls.next_layer().connect({asio::ip::make_address("127.0.0.1"), server.port});
    tls.handshake(asio::ssl::stream_base::client);

    vless::RequestHeader header;
    header.UserID = *crypto::ParseUUID(kUser);
    header.AddressType = vless::kAddressIPv4;
    header.Address = {127, 0, 0, 1};
    header.Port = destination.port();
    header.Addons.assign(kChunkFramingAddon.begin(), kChunkFramingAddon.end());
    auto wire = *vless::BuildRequestHeader(header);
    auto compression = std::make_shared<Compression>();
    compression->Enable();
    const std::vector<std::uint8_t> text(2000, 'z');
    appendChunk(wire, text, compression->Compress(text).value());
    appendChunk(wire, std::vector<std::uint8_t>{'o', 'k'}, {});
    asio::write(tls, asio::buffer(wire));

    auto expected = announcingResponseHeader();
    expected.insert(expected.end(), kGreeting.begin(), kGreeting.end());
    expected.insert(expected.end(), text.begin(), text.end());
    expected.insert(expected.end(), {'o', 'k'});
    std::vector<std::uint8_t> down(expected.size());
    boost::system::error_code ec;
    asio::read(tls, asio::buffer(down), ec);
    EXPECT_EQ(down, expected) << ec.message();

    const std::uint8_t broken[] = {0x07, 0x00, 0x01, 0x00, 0x01, 'x'};
    asio::write(tls, asio::buffer(broken));
    std::uint8_t byte;
    tls.read_some(asio::buffer(&byte, 1), ec);
    EXPECT_TRUE(ec) << "the connection outlived a broken chunk";
    EXPECT_NE(server.process->output().find("dropping a broken chunk stream: unknown chunk kind 7"), std::string::npos);
}

}  // namespace
}  // namespace fernway::client
