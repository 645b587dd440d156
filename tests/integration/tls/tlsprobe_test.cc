// fernway-tlsprobe run as a program against openssl s_server.
#include <sstream>
#include <thread>

#include "interop.h"
#include "support/self_signed_server.h"

namespace fernway::tls::interop {
namespace {

// Runs the probe as a separate process and judges it by its exit code and printed text alone. A
// test starts a server, hands its address and further options to probe(), and searches the output
// for expected lines. The expected codes are 0 for success, 1 when connecting, handshaking or
// trusting the server fails, and 2 for bad arguments. The fixture makes new certificates for every
// test; the last test replaces openssl with the FERNWAY_SERVER program to check authentication by
// key.
struct ProbeRun {
    int exitCode = -1;
    std::string output;
};

ProbeRun probe(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{FERNWAY_TLSPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto log = dir / "probe.log";
    auto child = test::ChildProcess::start(argv, log);
    // The defaults, exit code -1 and no output, match none of the codes that the tests expect, so
    // a failed start shows up in the caller.
    if (!child.ok()) return {};
    // Polls for at most 750 times 20 ms, or 15 s, and goes on as soon as the process has ended.
    for (int i = 0; i < 750 && child->running(); ++i) std::this_thread::sleep_for(20ms);
    ProbeRun run;
    run.output = child->output();
    // The exit code is asked for only after the process has stopped; -1 stands for one still
    // running at the limit.
    run.exitCode = child->running() ? -1 : child->exitCode();
    return run;
}

class TlsProbe : public ::testing::Test {
protected:
    // Unlike the setup in CertificateSuite, this runs before each test, so no files are carried
    // over from one test to the next.
    void SetUp() override { certs = makeCertificates(dir.path()); }

    Peer serve(std::vector<std::string> options) {
        const uint16_t port = test::freePort();
        std::vector<std::string> argv{"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(port), "-cert",
                                      certs.ecdsaP256.cert.string(), "-key", certs.ecdsaP256.key.string(), "-quiet"};
        argv.insert(argv.end(), options.begin(), options.end());
        // The fixed log name is enough as long as a test calls serve only once.
        return startPeer(argv, port, dir.path() / "s_server.log");
    }

    // Holds the keys and logs for the whole life of the test object, and so longer than a peer
    // declared inside a test.
    test::TempDir dir;
    Certificates certs;
};

TEST_F(TlsProbe, PrintsWhatWasNegotiated) {
    // The safari preset sends no P-256 share at first, so allowing only that group forces the
    // retry that the group line below must mention.
    auto peer = serve({"-alpn", "http/1.1", "-groups", "P-256"});
    auto run = probe(dir.path(), {"127.0.0.1:" + std::to_string(peer.port), "--fingerprint", "safari", "--sni",
                                  "www.example.com"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Each entry is searched for separately, so the order of the lines is not checked. A trailing
    // newline makes the value match to its end; the handshake entry has none, so only its label is
    // checked.
    for (const char* line : {"fingerprint  Safari 16.0\n", "server name  www.example.com\n", "version      TLS 1.3\n",
                             "cipher       TLS_AES_128_GCM_SHA256 (0x1301)\n",
                             "group        secp256r1 (0x0017) (after HelloRetryRequest)\n", "alpn         http/1.1\n",
                             "common name  www.example.com\n", "dns names    www.example.com, alt.example.com\n",
                             "certificates 1\n", "trust        first use\n", "handshake    "})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    // The expected pin is derived from the certificate file and not taken from the probe's output.
    const std::string pin = "pin          " + test::opensslKeyPin(certs.ecdsaP256.cert) + "\n";
    EXPECT_NE(run.output.find(pin), std::string::npos) << pin << run.output;
}

TEST_F(TlsProbe, Tls12OnlyFingerprintAndIpLiteralLeavesServerNameOut) {
    auto peer = serve({"-tls1_2"});
    // Without --sni there is only the address to take a name from, and the server name extension
    // does not allow IP literals.
    auto run = probe(dir.path(), {"127.0.0.1:" + std::to_string(peer.port), "--fingerprint", "android"});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("version      TLS 1.2\n"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("server name  (none sent)\n"), std::string::npos) << run.output;
}

TEST_F(TlsProbe, FailuresAndBadArguments) {
    // No server is started on this port, so the connection attempt is meant to be refused.
    const uint16_t closed = test::freePort();
    auto refused = probe(dir.path(), {"127.0.0.1:" + std::to_string(closed)});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("connect 127.0.0.1:"), std::string::npos) << refused.output;

    // Only a CBC suite is allowed, so the probe connects and then fails in the handshake, unlike
    // the refused case above.
    auto peer = serve({"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA"});
    auto picked = probe(dir.path(), {"127.0.0.1:" + std::to_string(peer.port), "--fingerprint", "firefox"});
    EXPECT_EQ(picked.exitCode, 1);
    EXPECT_NE(picked.output.find("handshake failed: "), std::string::npos) << picked.output;
    EXPECT_NE(picked.output.find("TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA (0xc009)"), std::string::npos) << picked.output;

    // No arguments, an address without a port, and an unknown fingerprint. "h:1" has a host and a
    // port, so the third case is about the fingerprint name alone.
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"no-port"}, {"h:1", "--fingerprint", "opera"}}) {
        auto bad = probe(dir.path(), args);
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_NE(bad.output.find("usage: fernway-tlsprobe"), std::string::npos);
    }
}

TEST_F(TlsProbe, SaysWhichRuleHoldsTheServer) {
    auto peer = serve({});
    const std::string address = "127.0.0.1:" + std::to_string(peer.port);
    const std::string pin = test::opensslKeyPin(certs.ecdsaP256.cert);
    // A well-formed pin for a different key, so the probe gets as far as comparing it and names
    // both pins in its message.
    const std::string otherPin = "sha256/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
    // The rows with exit code 1 complain about trust, not about TLS. The two --public-key rows
    // fail at different points: with the default fingerprint the certificate lacks the proof,
    // while the android hello has no X25519 share and cannot ask for it.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{address}, 0, "trust        first use\n"},
        {{address, "--pin", pin}, 0, "trust        pinned\n"},
        {{address, "--pin", otherPin}, 1, "the server's key is " + pin + ", not the pinned " + otherPin},
        {{address, "--public-key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "--short-id", "ab"},
         1,
         "the server did not prove it holds the configured key: its certificate does not carry the proof"},
        {{address, "--public-key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "--fingerprint", "android"},
         1,
         "the server did not prove it holds the configured key: the hello could not ask for it: the hello offers no "
         "X25519 key share (TLS 1.2 only)"},
    };
    for (const auto& c : cases) {
        auto run = probe(dir.path(), c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.says << "\n" << run.output;
    }
    // The address is good in every row, so the value after the option is what must be rejected.
    // bad[1] is that option's name and labels a failure.
    for (const auto& bad : std::vector<std::vector<std::string>>{{address, "--public-key", "short"},
                                                                 {address, "--short-id", "xyz"},
                                                                 {address, "--pin", "nope"}}) {
        auto run = probe(dir.path(), bad);
        EXPECT_EQ(run.exitCode, 2) << bad[1];
    }
}

TEST_F(TlsProbe, AReferenceServerThatKnowsTheKeyIsAuthenticatedByIt) {
    const auto keyFile = dir.path() / "reality.key";
    // A first run of the server program creates the key file and prints the public key; the second
    // run below loads the same file.
    auto made = test::ChildProcess::start({FERNWAY_SERVER, "--reality-key", keyFile.string(), "--init-key",
                                           "--print-public-key"},
                                          dir.path() / "key.out");
    ASSERT_TRUE(made.ok());
    // Waits up to 500 times 10 ms, or 5 s, because the output is complete only once the process
    // has ended.
    for (int i = 0; i < 500 && made->running(); ++i) std::this_thread::sleep_for(10ms);
    std::string publicKey;
    std::istringstream lines(made->output());
    for (std::string line; std::getline(lines, line);)
        if (line.size() == 43) publicKey = line;
    ASSERT_EQ(publicKey.size(), 43u) << made->output();
    const uint16_t port = test::freePort();
    // The short id here and the one given to the probe must agree, just as the public key must
    // belong to this key file.
    auto server = startPeer({FERNWAY_SERVER, "--listen", "127.0.0.1:" + std::to_string(port), "--latency-port", "0",
                             "--user", "27848739-7e62-4138-9fd3-098a63964b6b", "--reality-key", keyFile.string(),
                             "--short-id", "abcd"},
                            port, dir.path() / "server.log");
    // Only presets with TLS 1.3 appear, since the proof needs an X25519 key share in the hello.
    for (const char* fingerprint : {"chrome", "chrome_latest", "safari"}) {
        auto run = probe(dir.path(), {"127.0.0.1:" + std::to_string(port), "--sni", "www.example.com", "--public-key",
                                      publicKey, "--short-id", "abcd", "--fingerprint", fingerprint});
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_NE(run.output.find("trust        authenticated by key\n"), std::string::npos) << run.output;
        // A single name is expected here, whereas certificates from makeCertificate also list
        // alt.example.com.
        EXPECT_NE(run.output.find("dns names    www.example.com\n"), std::string::npos) << run.output;
    }
}

}  // namespace
}  // namespace fernway::tls::interop
