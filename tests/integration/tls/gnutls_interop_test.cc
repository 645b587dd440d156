// Every preset against `gnutls-serv --echo`, over TLS 1.3 and over TLS 1.2 only.
#include "interop.h"

namespace fernway::tls::interop {
namespace {

// Starts a gnutls echo server for each combination of priority string, browser preset and
// certificate, and checks that the client handshakes and gets its bytes back unchanged. The
// certificates come from CertificateSuite and serve the whole suite, while every combination gets
// its own server process. The Outcome from run() carries both the echoed bytes and the negotiated
// parameters.
class GnutlsInterop : public CertificateSuite {
protected:
    Peer serve(const KeyPair& kp, const std::string& priority) {
        const uint16_t port = test::freePort();
        return startPeer({"gnutls-serv", "--echo", "--port", std::to_string(port), "--x509certfile", kp.cert.string(),
                          "--x509keyfile", kp.key.string(), "--priority", priority},
                         port, dir->path() / ("gnutls-" + std::to_string(port) + ".log"));
    }
};

TEST_F(GnutlsInterop, EveryPresetEchoes) {
    struct Case {
        const char* name;
        const char* priority;
        bool tls13;
    };
    const Case cases[] = {{"default", "NORMAL", true}, {"TLS 1.2 only", "NORMAL:-VERS-TLS1.3", false}};
    for (const auto& c : cases) {
        for (Browser b : allBrowsers()) {
            for (const KeyPair* kp : {&certs->rsa, &certs->ecdsaP256}) {
                auto peer = serve(*kp, c.priority);
                SCOPED_TRACE(browserName(b) + ", " + c.name + ", " + kp->cert.filename().string());
                auto out = run(peer.port, b, kServerName, echo("gnutls echo\n", 12));
                ASSERT_FALSE(out.error) << *out.error << "\n" << peer.process->output();
                EXPECT_EQ(out.reply, "gnutls echo\n");
                // android11 ends on TLS 1.2 even when the server allows 1.3, so the expected
                // version depends on the preset as well as on the priority string.
                EXPECT_EQ(out.info.version, c.tls13 && b != Browser::android11 ? kTls13 : kTls12);
                EXPECT_EQ(out.info.leafCommonName, "www.example.com");
            }
        }
    }
}

}  // namespace
}  // namespace fernway::tls::interop
