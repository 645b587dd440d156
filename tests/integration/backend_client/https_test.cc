// https against openssl s_server with certificates from a test CA: the chain and the name are
// checked, and only the roots the caller trusts count.
#include <gtest/gtest.h>

#include "backend_client/http_client.h"
#include "support/child_process.h"

namespace fernway::backend_client {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ASSERT needs a function that returns void, and it leaves only this one: the caller goes on after
// a failed command. The message prints `argv[1]`, so a command needs at least one argument.
void run(const std::vector<std::string>& argv) {
    auto rc = fernway::test::runCommand(argv, 30s);
    ASSERT_TRUE(rc.ok() && *rc == 0) << argv[0] << " " << argv[1];
}

// A CA and a server certificate it signed for localhost (no IP address in it).
class HttpsTest : public ::testing::Test {
protected:
    // Runs once for all tests of the suite, so the keys and certificates are shared, while each
    // test starts its own server from them.
    static void SetUpTestSuite() {
        dir = new fernway::test::TempDir();
        const fs::path d = dir->path();
        // Two unrelated roots. "other-ca" signs nothing; it is there to be the wrong root.
        for (const char* ca : {"ca", "other-ca"})
            run({"openssl", "req", "-x509", "-nodes", "-days", "2", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                 "-subj", fmt::format("/CN=Fernway test {}", ca), "-keyout", (d / ca).string() + ".key", "-out",
                 (d / ca).string() + ".crt"});
        // Makes the server's key and a signing request that carries the name localhost as an
        // extension.
        run({"openssl", "req", "-new", "-nodes", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-subj",
             "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", (d / "server.key").string(), "-out",
             (d / "server.csr").string()});
        // Signing a request drops its extensions by default. Without `-copy_extensions copy` the
        // certificate would lose its subjectAltName.
        run({"openssl", "x509", "-req", "-days", "2", "-in", (d / "server.csr").string(), "-CA", (d / "ca.crt").string(),
             "-CAkey", (d / "ca.key").string(), "-CAcreateserial", "-copy_extensions", "copy", "-out",
             (d / "server.crt").string()});
    }
    static void TearDownTestSuite() { delete dir; }

    void SetUp() override {
        port = fernway::test::freePort();
        const fs::path d = dir->path();
        // With `-www` the server answers a GET with a status page, which gives the tests a real
        // HTTP response. The port in the log's name keeps the logs of different tests apart.
        auto child = fernway::test::ChildProcess::start(
            {"openssl", "s_server", "-accept", fmt::format("127.0.0.1:{}", port), "-cert", (d / "server.crt").string(),
             "-key", (d / "server.key").string(), "-www", "-quiet"},
            d / fmt::format("s_server-{}.log", port));
        ASSERT_TRUE(child.ok()) << child.error().text();
        server.emplace(std::move(*child));
        // The process exists before it listens. Without this wait the first request could find the
        // connection refused.
        auto up = fernway::test::waitForPort(*server, port, 15s);
        ASSERT_TRUE(up.ok()) << up.error().text();
    }

    base::Result<HttpResponse> get(const std::string& host, const std::string& caFile) {
        // An empty `caFile` is passed on as an empty path, which selects the system's trusted
        // roots; any other name is taken from the suite's directory.
        return SendRequest({"GET", fmt::format("https://{}:{}/", host, port), {}, "", 10s},
                           TlsOptions{caFile.empty() ? "" : (dir->path() / caFile).string()});
    }

    static inline fernway::test::TempDir* dir = nullptr;
    uint16_t port = 0;
    // Empty until SetUp fills it. Each test has its own fixture object, so the server handle is
    // destroyed with the test that started it.
    std::optional<fernway::test::ChildProcess> server;
};

TEST_F(HttpsTest, TrustsAServerSignedByTheGivenRoots) {
    auto response = get("localhost", "ca.crt");
    ASSERT_TRUE(response.ok()) << response.error().text();
    EXPECT_EQ(response->status, 200);
    // s_server -www describes the session it served; SNI was sent.
    EXPECT_NE(response->body.find("TLSv1.3"), std::string::npos) << response->body;
}

TEST_F(HttpsTest, RefusesUnknownRootsAndNamesTheCertificateDoesNotCarry) {
    struct Case {
        const char* name;
        std::string host;
        std::string caFile;
        std::string error;
    };
    // Each case changes one thing from the request that succeeds, "localhost" with "ca.crt". The
    // first two change the roots, so the chain cannot be completed. The third keeps the right root
    // and reaches the same server, but the certificate lists only a DNS name, so the address does
    // not match.
    const Case cases[] = {
        {"signed by another CA", "localhost", "other-ca.crt", "tls: certificate verify failed: unable to get local issuer certificate"},
        {"the system store does not know the test CA", "localhost", "", "tls: certificate verify failed: unable to get local issuer certificate"},
        {"an address the certificate does not name", "127.0.0.1", "ca.crt", "tls: certificate verify failed: IP address mismatch"},
    };
    for (const auto& c : cases) {
        auto response = get(c.host, c.caFile);
        ASSERT_FALSE(response.ok()) << c.name;
        EXPECT_EQ(response.error().text(), fmt::format("GET https://{}:{}/: {}", c.host, port, c.error)) << c.name;
    }
}

TEST_F(HttpsTest, AMissingRootsFileIsAnError) {
    auto response = get("localhost", "absent.crt");
    ASSERT_FALSE(response.ok());
    // Only the start is compared, since the reason after it depends on the library and the path.
    // The server and its certificate are the good ones, so the missing file alone causes the
    // error: it must not fall back to the system's roots.
    EXPECT_NE(response.error().text().find("tls: loading trusted certificates: "), std::string::npos) << response.error().text();
}

}  // namespace
}  // namespace fernway::backend_client
