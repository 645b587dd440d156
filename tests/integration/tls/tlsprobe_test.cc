// fernway-tlsprobe run as a program against openssl s_server.
#include <thread>

#include "interop.h"
#include "support/self_signed_server.h"

namespace fernway::tls::interop {
namespace {

struct ProbeRun {
    int exitCode = -1;
    std::string output;
};

ProbeRun probe(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{FERNWAY_TLSPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto log = dir / "probe.log";
    auto child = test::ChildProcess::start(argv, log);
    if (!child.ok()) return {};
    for (int i = 0; i < 750 && child->running(); ++i) std::this_thread::sleep_for(20ms);
    ProbeRun run;
    run.output = child->output();
    run.exitCode = child->running() ? -1 : child->exitCode();
    return run;
}

class TlsProbe : public ::testing::Test {
protected:
    void SetUp() override { certs = makeCertificates(dir.path()); }

    Peer serve(std::vector<std::string> options) {
        const uint16_t port = test::freePort();
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                      certs.ecdsaP256.cert.string(), "-key", certs.ecdsaP256.key.string(), "-quiet"};
        argv.insert(argv.end(), options.begin(), options.end());
        return startPeer(argv, port, dir.path() / "s_server.log");
    }

    test::TempDir dir;
    Certificates certs;
};

TEST_F(TlsProbe, PrintsWhatWasNegotiated) {
    auto peer = serve({"-alpn", "http/1.1", "-groups", "P-256"});
    auto run = probe(dir.path(), {"127.0.0.1:" + std::to_string(peer.port), "--fingerprint", "safari", "--sni",
                                  "www.example.com"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    for (const char* line : {"fingerprint  Safari 16.0\n", "server name  www.example.com\n", "version      TLS 1.3\n",
                             "cipher       TLS_AES_128_GCM_SHA256 (0x1301)\n",
                             "group        secp256r1 (0x0017) (after HelloRetryRequest)\n", "alpn         http/1.1\n",
                             "common name  www.example.com\n", "dns names    www.example.com, alt.example.com\n",
                             "certificates 1\n", "handshake    "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    const std::string pin = "pin          " + test::opensslKeyPin(certs.ecdsaP256.cert) + "\n";
    EXPECT_NE(run.output.find(pin), std::string::npos) << pin << run.output;
}

TEST_F(TlsProbe, Tls12OnlyFingerprintAndIpLiteralLeavesServerNameOut) {
    auto peer = serve({"-tls1_2"});
    auto run = probe(dir.path(), {"127.0.0.1:" + std::to_string(peer.port), "--fingerprint", "android"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("version      TLS 1.2\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("server name  (none sent)\n"), std::string::npos) << run.output;
}

TEST_F(TlsProbe, FailuresAndBadArguments) {
    const uint16_t closed = test::freePort();
    auto refused = probe(dir.path(), {"127.0.0.1:" + std::to_string(closed)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("connect 127.0.0.1:"), std::string::npos) << refused.output;

    auto peer = serve({"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"});
    auto picked = probe(dir.path(), {"127.0.0.1:" + std::to_string(peer.port), "--fingerprint", "firefox"});
    EXPECT_EQ(picked.exitCode, 1);
    EXPECT_NE(picked.output.find("handshake failed: "), std::string::npos) << picked.output;
    EXPECT_NE(picked.output.find("TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA (0xc009)"), std::string::npos) << picked.output;

    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"no-port"}, {"h:1", "--fingerprint", "opera"}}) {
        auto bad = probe(dir.path(), args);
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_NE(bad.output.find("usage: fernway-tlsprobe"), std::string::npos);
    }
}

}  // namespace
}  // namespace fernway::tls::interop
