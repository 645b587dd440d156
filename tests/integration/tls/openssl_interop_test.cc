// Every preset against `openssl s_server`: TLS 1.3 and 1.2, RSA and ECDSA certificates, each
// TLS 1.3 suite, a HelloRetryRequest, and key updates in both directions.
#include <algorithm>

#include "interop.h"

namespace fernway::tls::interop {
namespace {

// Runs the client against `openssl s_server` processes whose options force a version, cipher
// suite, group, signature scheme or ALPN name. A test passes these options to serve, calls run
// with a preset and compares the Outcome with what the server was held to. Where the server
// reverses lines, a correct reply shows that it decrypted the data and encrypted an answer of its
// own. The key update test drives the server through its stdin instead, and three tests expect a
// handshake failure whose text names the suite or version.
class OpensslInterop : public CertificateSuite {
protected:
    // s_server in -rev mode answers every line with the line reversed. Otherwise it takes
    // commands and data on stdin, which -quiet would turn off.
    Peer serve(const KeyPair& kp, std::vector<std::string> options, bool rev = true) {
        const uint16_t port = test::freePort();
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                      "-cert", kp.cert.string(), "-key", kp.key.string()};
        if (rev) {
            argv.push_back("-rev");
            argv.push_back("-quiet");
        }
        // The caller's options come last, after the port, the certificate and the mode, so a test
        // lists only what it wants to restrict.
        argv.insert(argv.end(), options.begin(), options.end());
        // The port in the log name keeps servers on different ports apart, as they all write into
        // the one directory of the suite.
        return startPeer(argv, port, dir->path() / ("s_server-" + std::to_string(port) + ".log"));
    }
};

// Holds for a server that leaves the version open; android11 is the one preset expected to settle
// on TLS 1.2 there.
bool offersTls13(Browser b) { return b != Browser::android11; }

TEST_F(OpensslInterop, EveryPresetEchoesOverTheServersDefaultVersion) {
    for (Browser b : allBrowsers()) {
        for (const KeyPair* kp : {&certs->rsa, &certs->ecdsaP256, &certs->ecdsaP384}) {
            auto peer = serve(*kp, {});
            // The count includes the line break, which the server keeps at the end: 13 characters
            // come back reversed, then the newline, 14 bytes in all.
            auto out = run(peer.port, b, kServerName, echo("hello fernway\n", 14));
            SCOPED_TRACE(browserName(b) + " with " + kp->cert.filename().string());
            ASSERT_FALSE(out.error) << *out.error << "\n" << peer.process->output();
            EXPECT_EQ(out.reply, "yawnref olleh\n");
            EXPECT_EQ(out.info.version, offersTls13(b) ? kTls13 : kTls12);
            EXPECT_EQ(out.info.serverName, kServerName);
            EXPECT_EQ(out.info.leafCommonName, "www.example.com");
            EXPECT_EQ(out.info.leafDnsNames, (std::vector<std::string>{"www.example.com", "alt.example.com"}));
            // The certificate is self-signed, so there is no issuer to send along and the chain
            // has one entry.
            EXPECT_EQ(out.info.peerCertificates.size(), 1u);
        }
    }
}

TEST_F(OpensslInterop, EveryPresetEchoesOverTls12) {
    for (Browser b : allBrowsers()) {
        for (const KeyPair* kp : {&certs->rsa, &certs->ecdsaP256}) {
            // The server is confined to TLS 1.2, so presets that also offer 1.3 must accept the
            // lower version.
            auto peer = serve(*kp, {"-tls1_2"});
            auto out = run(peer.port, b, kServerName, echo("twelve\n", 7));
            SCOPED_TRACE(browserName(b) + " with " + kp->cert.filename().string());
            ASSERT_FALSE(out.error) << *out.error << "\n" << peer.process->output();
            EXPECT_EQ(out.reply, "evlewt\n");
            EXPECT_EQ(out.info.version, kTls12);
        }
    }
}

TEST_F(OpensslInterop, EachTls12SuiteAndGroup) {
    struct Case {
        const char* cipher;
        uint16_t suite;
        const char* groups;
        uint16_t group;
        const KeyPair* kp;
    };
    // The key has to fit the authentication part of the suite: ECDHE-RSA rows use the RSA key and
    // ECDHE-ECDSA rows an EC key. The group belongs to the key exchange alone and need not match
    // the curve of the certificate, as in the row that joins X25519 with the P-384 key. The hex
    // numbers are the registered code points that info must report.
    const Case cases[] = {
        {"ECDHE-RSA-AES128-GCM-SHA256", 0xc02f, "X25519", 0x001d, &certs->rsa},
        {"ECDHE-RSA-AES256-GCM-SHA384", 0xc030, "P-256", 0x0017, &certs->rsa},
        {"ECDHE-RSA-CHACHA20-POLY1305", 0xcca8, "P-384", 0x0018, &certs->rsa},
        {"ECDHE-ECDSA-AES128-GCM-SHA256", 0xc02b, "P-256", 0x0017, &certs->ecdsaP256},
        {"ECDHE-ECDSA-AES256-GCM-SHA384", 0xc02c, "X25519", 0x001d, &certs->ecdsaP384},
        {"ECDHE-ECDSA-CHACHA20-POLY1305", 0xcca9, "X25519", 0x001d, &certs->ecdsaP256},
    };
    for (const auto& c : cases) {
        // With one cipher and one group allowed, the server has no other pair to fall back on.
        auto peer = serve(*c.kp, {"-tls1_2", "-cipher", c.cipher, "-groups", c.groups});
        auto out = run(peer.port, Browser::chrome120, kServerName, echo("abc\n", 4));
        SCOPED_TRACE(c.cipher);
        ASSERT_FALSE(out.error) << *out.error;
        EXPECT_EQ(out.reply, "cba\n");
        EXPECT_EQ(out.info.cipherSuite, c.suite);
        EXPECT_EQ(out.info.group, c.group);
    }
}

// The server's signature scheme, forced with -sigalgs: PKCS#1 and PSS in TLS 1.2 (ServerKeyExchange)
// and every scheme the presets carry for TLS 1.3 (CertificateVerify).
TEST_F(OpensslInterop, EachSignatureScheme) {
    struct Case {
        const char* sigalgs;
        const char* version;
        const KeyPair* kp;
        Browser browser;
    };
    // TLS 1.2 does not tie the hash to the curve, so ECDSA+SHA256 may be used with the P-384 key
    // there. In TLS 1.3 the scheme fixes the curve as well, so SHA256 needs the P-256 key and
    // SHA384 the P-384 key.
    const Case cases[] = {
        {"RSA+SHA256", "-tls1_2", &certs->rsa, Browser::android11},
        {"RSA+SHA384", "-tls1_2", &certs->rsa, Browser::chrome120},
        {"RSA-PSS+SHA256", "-tls1_2", &certs->rsa, Browser::firefox120},
        {"ECDSA+SHA256", "-tls1_2", &certs->ecdsaP384, Browser::safari16},
        {"RSA-PSS+SHA256", "-tls1_3", &certs->rsa, Browser::chrome120},
        {"RSA-PSS+SHA384", "-tls1_3", &certs->rsa, Browser::edge85},
        {"RSA-PSS+SHA512", "-tls1_3", &certs->rsa, Browser::ios14},
        {"ECDSA+SHA256", "-tls1_3", &certs->ecdsaP256, Browser::firefox120},
        {"ECDSA+SHA384", "-tls1_3", &certs->ecdsaP384, Browser::safari16},
    };
    for (const auto& c : cases) {
        // This test reads no scheme from the Outcome. It relies on the server having a single one
        // to sign with, so a completed handshake means the client accepted that scheme.
        auto peer = serve(*c.kp, {c.version, "-sigalgs", c.sigalgs});
        auto out = run(peer.port, c.browser, kServerName, echo("sig\n", 4));
        SCOPED_TRACE(std::string(c.sigalgs) + " " + c.version + " " + browserName(c.browser));
        ASSERT_FALSE(out.error) << *out.error << "\n" << peer.process->output();
        EXPECT_EQ(out.reply, "gis\n");
    }
}

TEST_F(OpensslInterop, EachTls13Suite) {
    struct Case {
        const char* name;
        uint16_t suite;
    };
    const Case cases[] = {{"TLS_AES_128_GCM_SHA256", 0x1301},
                          {"TLS_AES_256_GCM_SHA384", 0x1302},
                          {"TLS_CHACHA20_POLY1305_SHA256", 0x1303}};
    // Three presets times three suites make nine servers.
    for (Browser b : {Browser::chrome120, Browser::firefox120, Browser::safari16}) {
        for (const auto& c : cases) {
            // -ciphersuites sets the TLS 1.3 list, while -cipher governs the older versions. These
            // suites say nothing about the certificate type, so one key pair is enough for all
            // three.
            auto peer = serve(certs->ecdsaP256, {"-tls1_3", "-ciphersuites", c.name});
            auto out = run(peer.port, b, kServerName, echo("xyz\n", 4));
            SCOPED_TRACE(browserName(b) + " " + c.name);
            ASSERT_FALSE(out.error) << *out.error;
            EXPECT_EQ(out.reply, "zyx\n");
            EXPECT_EQ(out.info.cipherSuite, c.suite);
        }
    }
}

TEST_F(OpensslInterop, HelloRetryRequestForP256) {
    // android11 is left out because the server below speaks only TLS 1.3.
    for (Browser b : {Browser::chrome120, Browser::edge85, Browser::safari16, Browser::ios14, Browser::firefox120,
                      Browser::chromeLatest}) {
        // P-256 is the only group the server takes. A client that supports it but sent no key
        // share for it is asked for a second hello.
        auto peer = serve(certs->rsa, {"-tls1_3", "-groups", "P-256"});
        auto out = run(peer.port, b, kServerName, echo("retry\n", 6));
        SCOPED_TRACE(browserName(b));
        ASSERT_FALSE(out.error) << *out.error;
        EXPECT_EQ(out.reply, "yrter\n");
        // Checked separately from the retry flag, because firefox120 reaches the same group
        // without a retry.
        EXPECT_EQ(out.info.group, 0x0017);
        // Firefox sends a P-256 share up front, so the server has no reason to retry.
        EXPECT_EQ(out.info.helloRetried, b != Browser::firefox120);
    }
}

TEST_F(OpensslInterop, HelloRetryRequestForP384) {
    // A retry may only name a group that the client lists without having sent a share for it, so
    // this test depends on chrome120 listing P-384 that way. The curve of the certificate plays no
    // part in the retry.
    auto peer = serve(certs->ecdsaP384, {"-tls1_3", "-groups", "P-384"});
    auto out = run(peer.port, Browser::chrome120, kServerName, echo("384\n", 4));
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.reply, "483\n");
    EXPECT_TRUE(out.info.helloRetried);
    EXPECT_EQ(out.info.group, 0x0018);
}

TEST_F(OpensslInterop, AlpnIsNegotiated) {
    // ALPN yields a name only when both sides list it, so the preset must offer http/1.1 for this
    // to pass.
    auto peer = serve(certs->ecdsaP256, {"-alpn", "http/1.1"});
    auto out = run(peer.port, Browser::chrome120, kServerName, echo("a\n", 2));
    ASSERT_FALSE(out.error) << *out.error;
    EXPECT_EQ(out.info.alpn, "http/1.1");
}

// Without -rev, s_server sends what it reads on stdin and prints what it receives; a line "K"
// on its own makes it send a KeyUpdate that asks for ours.
asio::awaitable<void> pause(std::chrono::milliseconds d) {
    // The timer runs on the executor of the awaiting coroutine, so the wait suspends that
    // coroutine and leaves the io_context free to work.
    asio::steady_timer timer(co_await asio::this_coro::executor, d);
    co_await timer.async_wait(asio::use_awaitable);
}

// Appends to `into` only when all n bytes have arrived. Successive calls therefore build up one
// reply, which the key update test compares as a whole.
asio::awaitable<std::optional<std::string>> readExactly(Stream<Socket>& s, std::string& into, size_t n) {
    std::string chunk(n, '\0');
    auto [ec, got] = co_await asio::async_read(s, asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return "read: " + (s.lastError() ? s.lastError()->text() : ec.message());
    into += chunk;
    co_return std::nullopt;
}

// text is held by reference across the suspension, so the call must be awaited in the same
// expression that creates it. A string made from a literal then lives until the write is done.
asio::awaitable<std::optional<std::string>> writeAll(Stream<Socket>& s, const std::string& text) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return "write: " + ec.message();
    co_return std::nullopt;
}

TEST_F(OpensslInterop, KeyUpdatesInBothDirections) {
    auto peer = serve(certs->ecdsaP256, {"-tls1_3"}, false);
    test::ChildProcess& server = *peer.process;
    auto out = run(peer.port, Browser::chrome120, kServerName,
                   [&server](Stream<Socket>& s, std::string& reply) -> asio::awaitable<std::optional<std::string>> {
                       // s_server takes one stdin read per command, so the lines go separately.
                       server.writeInput("K\n");
                       // Gives the server time to take the K in a read of its own; if both lines
                       // came in one read, the K would not act as a command.
                       co_await pause(300ms);
                       server.writeInput("from server\n");
                       // "from server\n" is 12 bytes. It follows the KeyUpdate in the stream, so
                       // the client can decrypt it only after moving to the server's new keys.
                       if (auto e = co_await readExactly(s, reply, 12)) co_return e;
                       // This write carries our answer to the server's KeyUpdate first.
                       if (auto e = co_await writeAll(s, "after update\n")) co_return e;
                       // From here the client starts the change. The next write goes out after it,
                       // and its text shows up in the server's output only if the server has
                       // followed to the new keys.
                       if (auto st = s.connection().updateKeys(true); !st) co_return st.error().text();
                       if (auto e = co_await writeAll(s, "our update\n")) co_return e;
                       server.writeInput("second\n");
                       // The 7 bytes of "second\n" check that data from the server still arrives
                       // after the client's own update.
                       co_return co_await readExactly(s, reply, 7);
                   });
    ASSERT_FALSE(out.error) << *out.error << "\n" << server.output();
    EXPECT_EQ(out.reply, "from server\nsecond\n");
    // The server prints received data in its own time, so the output is polled for up to 100 times
    // 20 ms, or 2 s. A single look right after the run could come too early.
    for (int i = 0; i < 100 && server.output().find("our update") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    const std::string log = server.output();
    EXPECT_NE(log.find("after update"), std::string::npos) << log;
    EXPECT_NE(log.find("our update"), std::string::npos) << log;
}

TEST_F(OpensslInterop, CbcOnlyServerFailsNamingTheSuite) {
    // The only suite the server accepts uses CBC. The expected text carries its number, 0xc013, so
    // the hello must still offer the suite: without a suite in common the server would answer with
    // an alert and choose none.
    auto peer = serve(certs->rsa, {"-tls1_2", "-cipher", "ECDHE-RSA-AES128-SHA"});
    auto out = run(peer.port, Browser::chrome120, kServerName, echo("x\n", 2));
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA (0xc013)"), std::string::npos) << *out.error;
}

TEST_F(OpensslInterop, RsaKeyTransportServerFailsNamingTheSuite) {
    // This openssl name without an ECDHE prefix stands for RSA key transport, where the client
    // encrypts the secret to the server's RSA key.
    auto peer = serve(certs->rsa, {"-tls1_2", "-cipher", "AES128-GCM-SHA256"});
    auto out = run(peer.port, Browser::android11, kServerName, echo("x\n", 2));
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("TLS_RSA_WITH_AES_128_GCM_SHA256 (0x009c)"), std::string::npos) << *out.error;
}

TEST_F(OpensslInterop, Tls11ServerFailsNamingTheVersion) {
    // Current openssl releases permit TLS 1.1 only at security level 0, so the cipher string
    // lowers the level.
    auto peer = serve(certs->rsa, {"-tls1_1", "-cipher", "DEFAULT:@SECLEVEL=0"});
    auto out = run(peer.port, Browser::android11, kServerName, echo("x\n", 2));
    // An ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(out.error);
    EXPECT_NE(out.error->find("TLS 1.1"), std::string::npos) << *out.error;
}

TEST_F(OpensslInterop, LargeTransfersRoundTrip) {
    auto peer = serve(certs->ecdsaP256, {});
    // 200 lines of 1000 bytes in one write: s_server reverses each line.
    std::string payload, expected;
    // The payload comes to 200,000 bytes. A TLS record holds at most 16,384 bytes of plaintext, so
    // it needs at least 13 records and exercises splitting and joining.
    for (int line = 0; line < 200; ++line) {
        std::string text(999, 'a');
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i + line) % 26);
        payload += text + '\n';
        expected += std::string(text.rbegin(), text.rend()) + '\n';
    }
    auto out = run(peer.port, Browser::firefox120, kServerName, echo(payload, payload.size()));
    ASSERT_FALSE(out.error) << *out.error;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long strings, as EXPECT_EQ
    // would.
    EXPECT_TRUE(out.reply == expected);
}

}  // namespace
}  // namespace fernway::tls::interop
