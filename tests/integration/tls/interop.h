// Shared pieces of the interop tests: test certificates made with `openssl req`, real TLS peers
// started on free loopback ports, and a client run that handshakes and exchanges bytes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "tls/client_hello.h"
#include "tls/stream.h"

namespace fernway::tls::interop {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Supplies what surrounds one test handshake: key pairs on disk, a server process and a client
// run. A test starts its server through startPeer, which waits for the port, then calls run with
// that port, a browser preset and a Session. run drives its own io_context on the calling thread
// and packs the error, the handshake facts and the reply into an Outcome. The EXPECT checks in
// these helpers record a failure without ending the test, so later steps still execute after one.
inline constexpr const char* kServerName = "www.example.com";

struct KeyPair {
    std::filesystem::path cert, key;
};

// Self-signed certificates for www.example.com (SAN www.example.com and alt.example.com).
struct Certificates {
    KeyPair rsa, ecdsaP256, ecdsaP384;
};

inline KeyPair makeCertificate(const std::filesystem::path& dir, const std::string& name,
                               const std::vector<std::string>& keyOptions) {
    KeyPair kp{dir / (name + ".crt"), dir / (name + ".key")};
    // -nodes leaves the private key unencrypted, so a server process can load it without asking
    // for a passphrase. The key type is not set here; it comes from keyOptions, appended below.
    std::vector<std::string> argv{"openssl", "req", "-x509", "-nodes", "-days", "30", "-subj", "/CN=www.example.com",
                                  "-addext", "subjectAltName=DNS:www.example.com,DNS:alt.example.com",
                                  "-keyout", kp.key.string(), "-out", kp.cert.string()};
    argv.insert(argv.end(), keyOptions.begin(), keyOptions.end());
    auto rc = test::runCommand(argv, 30s);
    EXPECT_TRUE(rc.ok() && *rc == 0) << "openssl req for " << name;
    return kp;
}

inline Certificates makeCertificates(const std::filesystem::path& dir) {
    return {makeCertificate(dir, "rsa", {"-newkey", "rsa:2048"}),
            makeCertificate(dir, "p256", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"}),
            makeCertificate(dir, "p384", {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-384"})};
}

// Certificates made once for a whole suite: `openssl req` for three keys is slow.
class CertificateSuite : public ::testing::Test {
protected:
    // gtest calls this once, before the first test of a suite. The directory comes first because
    // the certificates are written into it, and it has to last through the suite because servers
    // open those files by path.
    static void SetUpTestSuite() {
        dir = new test::TempDir();
        certs = new Certificates(makeCertificates(dir->path()));
    }
    static void TearDownTestSuite() {
        delete certs;
        delete dir;
    }

    // These pointers are shared by all fixtures derived from this class; the setup of each suite
    // assigns them again before its tests read them.
    static inline test::TempDir* dir = nullptr;
    static inline Certificates* certs = nullptr;
};

// A peer process listening on `port`; stopped when destroyed.
struct Peer {
    uint16_t port = 0;
    // Empty when the process could not be started; startPeer then returns the port alone.
    std::optional<test::ChildProcess> process;
};

inline Peer startPeer(const std::vector<std::string>& argv, uint16_t port, const std::filesystem::path& log) {
    Peer peer{port, {}};
    auto child = test::ChildProcess::start(argv, log);
    EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text());
    if (!child.ok()) return peer;
    peer.process.emplace(std::move(*child));
    auto up = test::waitForPort(*peer.process, port, 15s);
    // A port that does not come up is recorded as a failure, but the peer is still returned, so
    // the caller keeps the process and its output.
    EXPECT_TRUE(up.ok()) << (up.ok() ? "" : up.error().text());
    return peer;
}

struct Outcome {
    std::optional<std::string> error;  // the first failure, with the engine's text
    HandshakeInfo info;
    std::string reply;
};

using Socket = asio::ip::tcp::socket;
// What a test does over the established stream; it returns the failure text or nothing.
using Session = std::function<asio::awaitable<std::optional<std::string>>(Stream<Socket>&, std::string& reply)>;

// Connects to 127.0.0.1:port, handshakes as `browser`, runs `session`; everything within 20 s.
inline Outcome run(uint16_t port, Browser browser, const std::string& serverName, const Session& session) {
    asio::io_context io;
    Outcome out;
    // Set only once the session has returned. The check after run_for needs it, because a
    // coroutine that is still waiting leaves out.error just as empty as a successful one.
    bool finished = false;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            Socket socket(io);
            auto [cec] = co_await socket.async_connect({asio::ip::address_v4::loopback(), port},
                                                      asio::as_tuple(asio::use_awaitable));
            if (cec) {
                out.error = "connect: " + cec.message();
                co_return;
            }
            Stream<Socket> stream(std::move(socket), ClientHelloBuilder(browser, serverName));
            auto [hec] = co_await stream.async_handshake(asio::as_tuple(asio::use_awaitable));
            // Taken before the error check, so a failed handshake also hands over what the stream
            // knows.
            out.info = stream.info();
            if (hec) {
                // The stream's own text goes before the plain error code message, since tests
                // search it for details such as the name of a cipher suite.
                out.error = "handshake: " + (stream.lastError() ? stream.lastError()->text() : hec.message());
                co_return;
            }
            out.error = co_await session(stream, out.reply);
            finished = true;
        },
        asio::detached);
    // Returns early when the coroutine has ended and no work is left, so the 20 s are a ceiling
    // and not a delay.
    io.run_for(20s);
    if (!out.error && !finished) out.error = "timed out";
    return out;
}

// Writes `payload`, then reads until `expected` bytes came back.
inline Session echo(std::string payload, size_t expected) {
    // The running coroutine reads payload and expected from this closure, so the Session must
    // outlive it. run keeps it by reference while it drives the io_context.
    return [payload, expected](Stream<Socket>& s, std::string& reply) -> asio::awaitable<std::optional<std::string>> {
        auto [wec, written] = co_await asio::async_write(s, asio::buffer(payload), asio::as_tuple(asio::use_awaitable));
        if (wec) co_return "write: " + wec.message();
        // async_read waits until the buffer is full, so the size of reply decides how many bytes
        // are awaited. After a short read it is cut to the n bytes that came, which leaves no zero
        // padding at the end.
        reply.resize(expected);
        auto [rec, n] = co_await asio::async_read(s, asio::buffer(reply), asio::as_tuple(asio::use_awaitable));
        if (rec) {
            reply.resize(n);
            co_return "read: " + (s.lastError() ? s.lastError()->text() : rec.message());
        }
        co_return std::nullopt;
    };
}

inline const std::vector<Browser>& allBrowsers() {
    static const std::vector<Browser> all{Browser::chrome120, Browser::firefox120, Browser::safari16, Browser::ios14,
                                          Browser::android11, Browser::edge85,     Browser::chromeLatest};
    return all;
}

inline std::string browserName(Browser b) {
    const auto n = nameOf(b);
    return std::string(n.client) + " " + std::string(n.version);
}

}  // namespace fernway::tls::interop
