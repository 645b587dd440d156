// Every preset against v2ray's TLS inbound (Go's crypto/tls): a dokodemo-door inbound with TLS
// forwards the decrypted bytes to an echo server on loopback.
#include <fstream>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "interop.h"
#include "support/echo_server.h"

namespace fernway::tls::interop {
namespace {

class V2rayInterop : public ::testing::Test {
protected:
    void SetUp() override { certs = makeCertificates(dir.path()); }

    Peer serve(const KeyPair& kp) {
        const uint16_t port = test::freePort();
        const auto config = dir.path() / "v2ray.json";
        // The temporary stream closes at the end of this statement, so the whole config is on disk
        // before the peer starts. Doubled braces are fmt's escape for one literal brace; the
        // single pairs take, in order, the listening port, the echo server's port as the
        // forwarding target, and the certificate and key paths.
        std::ofstream(config) << fmt::format(
            R"({{"log": {{"loglevel": "warning"}},
  "inbounds": [{{"listen": "127.0.0.1", "port": {}, "protocol": "dokodemo-door",
    "settings": {{"address": "127.0.0.1", "port": {}, "network": "tcp"}},
    "streamSettings": {{"network": "tcp", "security": "tls",
      "tlsSettings": {{"serverName": "www.example.com", "alpn": ["http/1.1"],
        "certificates": [{{"certificateFile": "{}", "keyFile": "{}"}}]}}}}}}],
  "outbounds": [{{"protocol": "freedom", "settings": {{}}}}]}})",
            port, echoServer.port(), kp.cert.string(), kp.key.string());
        return startPeer({"v2ray", "-config", config.string()}, port, dir.path() / "v2ray.log");
    }

    test::TempDir dir;
    test::EchoServer echoServer;
    Certificates certs;
};

TEST_F(V2rayInterop, EveryPresetEchoes) {
    // The key type decides how the server signs its handshake, and under TLS 1.2 also which cipher
    // suites it can pick, so each preset meets both kinds.
    for (const KeyPair* kp : {&certs.ecdsaP256, &certs.rsa}) {
        auto peer = serve(*kp);
        for (Browser b : allBrowsers()) {
            SCOPED_TRACE(browserName(b) + " with " + kp->cert.filename().string());
            auto out = run(peer.port, b, kServerName, echo("through v2ray", 13));
            ASSERT_FALSE(out.error) << *out.error << "\n" << peer.process->output();
            EXPECT_EQ(out.reply, "through v2ray");
            EXPECT_EQ(out.info.version, b == Browser::android11 ? kTls12 : kTls13);
            // Go answers ALPN only when the client offered it; the Android table offers none.
            EXPECT_EQ(out.info.alpn, b == Browser::android11 ? "" : "http/1.1");
        }
    }
}

// A read and a write outstanding at once, as a relay runs them: 4 MiB go out in large writes
// while the echo comes back, and must match byte for byte.
TEST_F(V2rayInterop, FullDuplexBulkEcho) {
    using namespace boost::asio::experimental::awaitable_operators;
    auto peer = serve(certs.ecdsaP256);
    std::string payload(4 << 20, '\0');
    // The prime modulus gives a run of 251 distinct values (0, 131, 11, ...) that then repeats.
    // 251 does not divide the 256 KiB write size, so a lost or swapped write shifts the pattern
    // and fails the comparison.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 131 % 251);
    auto out = run(peer.port, Browser::firefox120, kServerName,
                   [&payload](Stream<Socket>& s, std::string& reply) -> asio::awaitable<std::optional<std::string>> {
                       auto writer = [&]() -> asio::awaitable<std::optional<std::string>> {
                           // The payload is exactly 16 pieces of 256 KiB, which keeps the fixed
                           // length within the buffer; a payload size that is no multiple of it
                           // would need a shorter last piece.
                           for (size_t at = 0; at < payload.size(); at += 256 * 1024) {
                               auto [ec, n] = co_await asio::async_write(
                                   s, asio::buffer(payload.data() + at, 256 * 1024), asio::as_tuple(asio::use_awaitable));
                               if (ec) co_return "write: " + ec.message();
                           }
                           co_return std::nullopt;
                       };
                       auto reader = [&]() -> asio::awaitable<std::optional<std::string>> {
                           reply.resize(payload.size());
                           auto [ec, n] = co_await asio::async_read(s, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
                           if (ec) co_return "read: " + ec.message();
                           co_return std::nullopt;
                       };
                       // Errors come back as values, not exceptions, so a failure on one side does
                       // not cancel the other: && waits for both, and a write error is reported
                       // ahead of a read error.
                       auto [w, r] = co_await (writer() && reader());
                       co_return w ? w : r;
                   });
    ASSERT_FALSE(out.error) << *out.error;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes.
    EXPECT_TRUE(out.reply == payload);
}

}  // namespace
}  // namespace fernway::tls::interop
