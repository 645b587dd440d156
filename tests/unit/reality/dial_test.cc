// Dial against real TLS servers (openssl s_server) and a silent one, all on loopback.
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "base/log.h"
#include "reality/client.h"
#include "reality/rotating_conn.h"
#include "reality/tls_conn.h"
#include "support/child_process.h"
#include "support/memory_pins.h"
#include "support/self_signed_server.h"

namespace fernway::reality {
namespace {

using namespace std::chrono_literals;
using transport::Conn;
using transport::DialContext;
using transport::tcp;

using TlsServer = test::SelfSignedServer;

// Builds the configuration that the dial tests share. With the default interval of zero, even a
// client with several names returns a bare TlsConn, which sentName relies on. A test that wants a
// RotatingConn passes both several names and a positive interval.
Config namesConfig(std::vector<std::string> names, std::chrono::nanoseconds interval = 0ns) {
    Config config;
    // ServerName is copied from the first name before the next line moves the list away; in the
    // other order there would be no first name left to read. The check for an empty list keeps
    // front() from being called on nothing.
    config.ServerName = names.empty() ? "" : names.front();
    config.ClientSNINames = std::move(names);
    config.Fingerprint = "chrome";
    config.SNIRotateInterval = interval;
    return config;
}

// Runs `body` on `io`, bounded in time. Connections must not outlive `io`.
void runBounded(asio::io_context& io, const std::function<asio::awaitable<void>()>& body,
                std::chrono::seconds limit = 20s) {
    // An io_context that has run out of work stays stopped, and a further run would return at
    // once. Restarting it lets one test call this function several times, for instance to dial and
    // then to read.
    io.restart();
    bool finished = false;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        co_await body();
        finished = true;
    }, asio::detached);
    // run_for returns as soon as no work is left, so the limit costs time only when something
    // hangs. The flag tells the two endings apart: it stays false if the body is still suspended
    // at the limit, or if it left by an exception.
    io.run_for(limit);
    EXPECT_TRUE(finished) << "did not finish within " << limit.count() << " s";
}

// Turns the asynchronous Dial into a plain call by running io until it finishes, so it must be
// called from ordinary test code and not from a coroutine already running on io. The returned
// connection still belongs to io, and later reads or writes need another runBounded.
base::Result<std::shared_ptr<Conn>> dialOnce(asio::io_context& io, Client& client, const std::string& address,
                                             DialContext ctx = {}, const std::string& network = "tcp") {
    // Stays empty if Dial does not finish within the limit. The caller then gets an ordinary error
    // in addition to the failure runBounded has recorded.
    std::optional<base::Result<std::shared_ptr<Conn>>> result;
    runBounded(io, [&]() -> asio::awaitable<void> { result = co_await client.Dial(ctx, network, address); });
    if (!result) return base::errorf("no result");
    return std::move(*result);
}

// Reads back the server name from the handshake's own state. A connection that is not a bare
// TlsConn, such as a rotating wrapper, gives an empty string, so a comparison with an expected
// name fails instead of dereferencing null.
std::string sentName(const std::shared_ptr<Conn>& conn) {
    auto* tlsConn = dynamic_cast<TlsConn*>(conn.get());
    return tlsConn ? tlsConn->state().serverName : "";
}

class Dial : public testing::Test {
protected:
    asio::io_context io;  // first in, last out: every connection of a test dies before it
    // A server made inside a test body is a local and is destroyed before the fixture's members,
    // so the directory it was given outlasts it.
    test::TempDir dir;
};

TEST_F(Dial, NamesGoOutInTurn) {
    // The certificate carries all three names, so a handshake succeeds whichever name is in turn
    // and the test sees only the order.
    TlsServer server(dir.path(), "a.example", "DNS:a.example,DNS:b.example,DNS:c.example");
    Client client = NewClient(namesConfig({"a.example", "b.example", "c.example"}));
    std::vector<std::string> sent;
    // Four dials over three names: the fourth has to come back to "a.example". The turn belongs to
    // the client, so the same client is used for all four.
    for (int i = 0; i < 4; ++i) {
        auto conn = dialOnce(io, client, server.address());
        ASSERT_TRUE(conn.ok()) << conn.error().text();
        sent.push_back(sentName(*conn));
        EXPECT_EQ((*conn)->RemoteAddr().port(), server.port);
        EXPECT_TRUE((*conn)->LocalAddr().address().is_loopback());
        EXPECT_TRUE((*conn)->Close().ok());
        EXPECT_FALSE((*conn)->Close().ok()) << "a TLS connection closes once";
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"a.example", "b.example", "c.example", "a.example"}));
}

// Dials with every preset and sends one line through the reversing echo server.
void expectEveryPresetCarriesData(asio::io_context& io, const TlsServer& server) {
    // Each preset gets a client of its own but talks to the same server, so a failure points at
    // the preset, which is why the messages name it.
    for (const char* fingerprint : {"chrome", "firefox", "safari", "ios", "android", "edge"}) {
        Config config = namesConfig({"a.example"});
        config.Fingerprint = fingerprint;
        Client client = NewClient(config);
        auto conn = dialOnce(io, client, server.address());
        ASSERT_TRUE(conn.ok()) << fingerprint << ": " << conn.error().text();
        std::string reply;
        runBounded(io, [&]() -> asio::awaitable<void> {
            const std::string line = "hello\n";
            auto written = co_await (*conn)->Write({reinterpret_cast<const uint8_t*>(line.data()), line.size()});
            EXPECT_TRUE(written.ok() && *written == line.size()) << fingerprint;
            std::array<uint8_t, 64> buffer{};
            // One read may return only part of the reply, so pieces are gathered until the newline
            // arrives. A read error ends the loop as well, and the comparison after it then
            // reports what is missing.
            while (reply.find('\n') == std::string::npos) {
                auto n = co_await (*conn)->Read(buffer);
                if (!n.ok()) break;
                reply.append(reinterpret_cast<const char*>(buffer.data()), *n);
            }
        });
        EXPECT_EQ(reply, "olleh\n") << fingerprint;
        EXPECT_TRUE((*conn)->Close().ok());
    }
}

TEST_F(Dial, EveryPresetCompletesAndCarriesData) {
    expectEveryPresetCarriesData(io, TlsServer(dir.path(), "a.example", "DNS:a.example"));
}

TEST_F(Dial, HelloRetryRequestForP256) {
    // A server with P-256 only: the presets that sent X25519 alone retry with a P-256 share.
    TlsServer server(dir.path(), "a.example", "DNS:a.example", {"-tls1_3", "-groups", "P-256"});
    // "android" is left out because its hello is TLS 1.2 only, while this server speaks nothing
    // but TLS 1.3.
    for (const char* fingerprint : {"chrome", "safari", "ios", "edge", "firefox"}) {
        Config config = namesConfig({"a.example"});
        config.Fingerprint = fingerprint;
        Client client = NewClient(config);
        auto conn = dialOnce(io, client, server.address());
        ASSERT_TRUE(conn.ok()) << fingerprint << ": " << conn.error().text();
        auto* tlsConn = dynamic_cast<TlsConn*>(conn->get());
        ASSERT_NE(tlsConn, nullptr);
        EXPECT_EQ(tlsConn->state().group, tls::group::secp256r1) << fingerprint;
        // The group is P-256 for every preset here, but only "firefox" gets there without a retry,
        // since it already offers a P-256 share in its first hello. The view is needed to compare
        // the text; comparing two char pointers would compare addresses.
        EXPECT_EQ(tlsConn->state().helloRetried, std::string_view(fingerprint) != "firefox") << fingerprint;
        EXPECT_TRUE((*conn)->Close().ok());
    }
}

TEST_F(Dial, CertificateNames) {
    struct Case {
        const char* why;
        std::string commonName, dnsNames;
        bool accepted;
    };
    // The same rules as in the verifyCertificate tests, this time with names read from a real
    // certificate. The client sends "a.example", so the first case passes on the other configured
    // name, "b.example", and the second on the common name alone.
    const std::vector<Case> cases{
        {"a DNS name is configured", "x.example", "DNS:x.example,DNS:b.example", true},
        {"common name is configured, DNS names are other hosts", "b.example", "DNS:x.example,DNS:y.example", true},
        {"only another host", "other.example", "DNS:other.example", false},
        {"wildcard", "other.example", "DNS:*.example", false},
        {"letter case", "A.EXAMPLE", "DNS:A.example", false},
    };
    for (const auto& c : cases) {
        // The names are fixed when a server is built, so each case starts one of its own and stops
        // it at the end of the iteration. The client is new too, so its turn starts at "a.example"
        // each time.
        TlsServer server(dir.path(), c.commonName, c.dnsNames);
        Client client = NewClient(namesConfig({"a.example", "b.example"}));
        auto conn = dialOnce(io, client, server.address());
        EXPECT_EQ(conn.ok(), c.accepted) << c.why << ": " << (conn.ok() ? "" : conn.error().text());
        if (!conn.ok()) {
            // rfind with position 0 can match only at the start, so a result of 0 means "begins
            // with". The prefix shows that the dialer puts its own words in front of the reason
            // that verifyCertificate gives.
            EXPECT_EQ(conn.error().text().rfind("certificate verification failed: certificate names none", 0), 0u)
                << conn.error().text();
        }
    }
}

TEST_F(Dial, SilentServerFailsAtTheDeadline) {
    // Accepts TCP and never says a word.
    tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    // Holds the accepted connection open for the whole test. If it were closed, the client would
    // see the end of the stream and fail with another error before its deadline.
    tcp::socket accepted(io);
    // The accept completes while dialOnce runs io, because the acceptor and the dialer share that
    // context.
    acceptor.async_accept(accepted, [](boost::system::error_code) {});
    const std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
    Client client = NewClient(namesConfig({"a.example"}));
    DialContext ctx;
    // The context's deadline takes the place of the handshake default, so the test ends after
    // about half a second. It also covers the handshake and not just the connect, since TCP
    // connects at once here.
    ctx.deadline = std::chrono::steady_clock::now() + 500ms;  // the production default is 10 s
    auto result = std::optional(dialOnce(io, client, address, ctx));
    ASSERT_TRUE(result.has_value());
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().text(), "TLS handshake failed: i/o timeout");
    EXPECT_EQ(Client::kHandshakeDeadline, 10s);
}

TEST_F(Dial, ConnectFailures) {
    Client client = NewClient(namesConfig({"a.example"}));
    const uint16_t closedPort = test::freePort();
    // A port with no listener, an address without a port, and an IPv6 address whose bracket is
    // never closed. The two malformed addresses fail with the same "failed to dial: " prefix as a
    // refused connection, so a caller sees one kind of error.
    for (const std::string& address : {"127.0.0.1:" + std::to_string(closedPort), std::string("127.0.0.1"), std::string("[::1:443")}) {
        auto conn = dialOnce(io, client, address);
        ASSERT_FALSE(conn.ok()) << address;
        EXPECT_EQ(conn.error().text().rfind("failed to dial: ", 0), 0u) << conn.error().text();
    }
    // The error is about the network name and says nothing of port 1, so "udp" is turned down for
    // what it is and not because a connection failed.
    auto wrongNetwork = dialOnce(io, client, "127.0.0.1:1", {}, "udp");
    ASSERT_FALSE(wrongNetwork.ok());
    EXPECT_EQ(wrongNetwork.error().text(), "failed to dial: dial udp: unknown network udp");

    std::stop_source session;
    // The stop is requested before the dial begins. The port is closed as well, so the error text
    // shows that the cancellation is reported rather than a refused connection.
    session.request_stop();
    auto cancelled = dialOnce(io, client, "127.0.0.1:" + std::to_string(closedPort), {session.get_token(), std::nullopt});
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().text(), "failed to dial: dial tcp 127.0.0.1:" + std::to_string(closedPort) + ": operation was canceled");
}

TEST_F(Dial, SingleNameIsNotWrappedEvenWithAnInterval) {
    TlsServer server(dir.path(), "a.example", "DNS:a.example");
    Client client = NewClient(namesConfig({"a.example"}, 1min));
    auto conn = dialOnce(io, client, server.address());
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    // With one name there is nothing to rotate to, so the one-minute interval has no effect and
    // the caller gets the TLS connection itself. The cast tells the two apart, because a wrapper
    // would give null.
    EXPECT_NE(dynamic_cast<TlsConn*>(conn->get()), nullptr);
    EXPECT_TRUE((*conn)->Close().ok());
}

// When the interval ends, the wrapper closes the connection and logs the next name; it does not
// dial again itself. The caller sees its read fail and has to reconnect.
TEST_F(Dial, RotationClosesTheConnectionAfterTheInterval) {
    TlsServer server(dir.path(), "a.example", "DNS:a.example,DNS:b.example");
    Client client = NewClient(namesConfig({"a.example", "b.example"}, 300ms));
    std::vector<std::string> lines;
    auto previous = base::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    std::optional<base::Result<size_t>> readDuring, readAfter;
    // Declared outside the coroutine so that the connection outlives it and can be closed again
    // after the run, which is how the Close calls below reach a connection the rotation has
    // already shut.
    std::shared_ptr<Conn> conn;
    runBounded(io, [&]() -> asio::awaitable<void> {
        auto dialed = co_await client.Dial({}, "tcp", server.address());
        EXPECT_TRUE(dialed.ok()) << dialed.error().text();
        if (!dialed.ok()) co_return;
        conn = *dialed;
        auto* rotating = dynamic_cast<RotatingConn*>(conn.get());
        EXPECT_NE(rotating, nullptr);
        // The server sends nothing unprompted: this read is still waiting when the rotation comes.
        std::array<uint8_t, 16> buffer{};
        // Suspended until the rotation closes the wrapped connection about 300 ms later. This read
        // was already inside that connection, so it fails with that connection's own error, while
        // the next read starts after the rotation and gets the wrapper's message.
        readDuring = co_await conn->Read(buffer);
        // The stop token has to be set by the time the pending read returns, so that code woken by
        // the failure can tell a rotation from a network fault.
        EXPECT_TRUE(rotating && rotating->done().stop_requested());
        readAfter = co_await conn->Read(buffer);
    });
    base::setLogSink(previous);
    ASSERT_TRUE(readDuring.has_value());
    ASSERT_FALSE(readDuring->ok()) << "the pending read fails with the wrapped connection's error";
    EXPECT_NE(readDuring->error().text(), "connection closed for SNI rotation");
    ASSERT_TRUE(readAfter.has_value());
    ASSERT_FALSE(readAfter->ok());
    EXPECT_EQ(readAfter->error().text(), "connection closed for SNI rotation");
    // Unlike a bare TlsConn, whose second Close fails, the wrapper may be closed again after the
    // rotation, and repeatedly.
    EXPECT_TRUE(conn->Close().ok()) << "Close after rotation returns no error";
    EXPECT_TRUE(conn->Close().ok());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[SNI Rotation] Rotating SNI to: b.example (connection will be reestablished)"),
              std::string::npos)
        << lines[0];
    // Traced through two names: the dial took "a.example", the rotation took "b.example" for its
    // log line, and the next turn wraps to "a.example". The name in the log is thus used up, and a
    // redial after this rotation would not send it.
    EXPECT_EQ(client.getSNI(), "a.example") << "the logged name moved the turn on";
}

// A caller's Close has to cancel the pending rotation. Otherwise the log would name a rotation of
// a connection that is already gone, and the turn would move on for nothing.
TEST_F(Dial, CloseBeforeTheIntervalStopsTheRotation) {
    TlsServer server(dir.path(), "a.example", "DNS:a.example,DNS:b.example");
    Client client = NewClient(namesConfig({"a.example", "b.example"}, 200ms));
    std::vector<std::string> lines;
    auto previous = base::setLogSink([&](std::string_view line) { lines.emplace_back(line); });
    runBounded(io, [&]() -> asio::awaitable<void> {
        auto dialed = co_await client.Dial({}, "tcp", server.address());
        EXPECT_TRUE(dialed.ok());
        if (!dialed.ok()) co_return;
        EXPECT_TRUE((*dialed)->Close().ok());
        EXPECT_TRUE((*dialed)->Close().ok());
        // Waits 400 ms, twice the interval, so a rotation that was still pending would have fired
        // and logged by now. The timer also keeps io busy; without it the run could end before the
        // interval does.
        asio::steady_timer wait(co_await asio::this_coro::executor, 400ms);
        co_await wait.async_wait(asio::use_awaitable);
        std::array<uint8_t, 16> buffer{};
        auto read = co_await (*dialed)->Read(buffer);
        EXPECT_FALSE(read.ok());
    });
    base::setLogSink(previous);
    EXPECT_TRUE(lines.empty()) << lines.front();
}

using test::MemoryPins;

// EXPECT is used because ASSERT does not compile in a function that returns a value. A text that
// cannot be parsed is recorded as a failure, and the default Pin lets the test carry on.
Pin pinOf(const std::string& text) {
    auto pin = config::ParseKeyPin(text);
    EXPECT_TRUE(pin.ok()) << text;
    return pin.ok() ? *pin : Pin{};
}

TEST_F(Dial, TheFirstKeyIsRememberedAndADifferentOneRefused) {
    // The test shares ownership of the store with the client, so it can look at what the client
    // wrote after each dial.
    auto pins = std::make_shared<MemoryPins>();
    Config config = namesConfig({"a.example"});
    config.Pins = pins;
    config.PinAddress = "server.example:443";  // both servers stand for one address
    Client client(config);

    TlsServer first(dir.path(), "a.example", "DNS:a.example");
    // The first dial finds nothing remembered and stores the key; the second has to match what the
    // first stored. A client that remembered a key wrongly would fail on the second.
    for (int i = 0; i < 2; ++i) {
        auto conn = dialOnce(io, client, first.address());
        ASSERT_TRUE(conn.ok()) << conn.error().text();
        EXPECT_TRUE((*conn)->Close().ok());
    }
    // Comparing the whole map shows that there is a single entry and that it is filed under
    // PinAddress, not under the loopback address that was dialed.
    EXPECT_EQ(pins->pins, (std::map<std::string, Pin>{{"server.example:443", pinOf(first.pin)}}));

    TlsServer impostor(dir.path(), "a.example", "DNS:a.example");  // same name, a key of its own
    ASSERT_NE(impostor.pin, first.pin);
    auto refused = dialOnce(io, client, impostor.address());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(),
              "the server's identity has changed: server.example:443 presented the key " + impostor.pin +
                  ", not the remembered " + first.pin +
                  ". Someone on the path may be impersonating it, so connections to it are refused. Accept the new "
                  "identity in the app only if the server's operator confirms that its key changed.");
    EXPECT_EQ(pins->pins.at("server.example:443"), pinOf(first.pin)) << "a refused key replaces nothing";
    // The refused key is kept apart from the remembered one. That leaves something for the user to
    // accept later without letting the refused server change what is trusted now.
    EXPECT_EQ(pins->seen, (std::map<std::string, Pin>{{"server.example:443", pinOf(impostor.pin)}}));
}

TEST_F(Dial, AConfiguredPinWinsOverTheRememberedKey) {
    TlsServer server(dir.path(), "a.example", "DNS:a.example");
    const Pin actual = pinOf(server.pin);
    Pin other = actual;
    // One flipped bit is enough: a pin has to match in full, so this gives a well-formed pin that
    // no longer fits the server.
    other[0] ^= 1;
    struct Case {
        const char* why;
        std::optional<Pin> configured, remembered;
        bool accepted;
    };
    // When a pin is configured, it alone decides. The second case passes although the remembered
    // key is wrong, and the third fails although the remembered key is right. The store is
    // consulted only when nothing is configured.
    const Case cases[] = {
        {"configured and matching", actual, std::nullopt, true},
        {"configured matches, remembered does not", actual, other, true},
        {"configured does not match, remembered does", other, actual, false},
        {"nothing configured or remembered: the first use", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        auto pins = std::make_shared<MemoryPins>();
        // PinAddress is not set in this test, so the store is keyed by the dialed address, and the
        // remembered pin has to be filed under that same text.
        if (c.remembered) pins->pins[server.address()] = *c.remembered;
        Config config = namesConfig({"a.example"});
        config.PinnedKey = c.configured;
        config.Pins = pins;
        Client client(config);
        auto conn = dialOnce(io, client, server.address());
        ASSERT_EQ(conn.ok(), c.accepted) << c.why << ": " << (conn.ok() ? "" : conn.error().text());
        if (conn.ok()) {
            EXPECT_TRUE((*conn)->Close().ok());
            continue;
        }
        // Only the third case gets here, and its configured pin is `other`, so that is the pin the
        // message shows. It says "pinned" where a remembered key says "remembered", and its advice
        // points to the server's settings instead of accepting the key in the app.
        EXPECT_EQ(conn.error().text(),
                  "the server's identity has changed: " + server.address() + " presented the key " + server.pin +
                      ", not the pinned " + config::FormatKeyPin(other) +
                      ". Someone on the path may be impersonating it, so connections to it are refused. Change the "
                      "pinned public key in the server's settings only if the server's operator confirms that its "
                      "key changed.")
            << c.why;
        EXPECT_TRUE(pins->seen.empty()) << c.why << ": accepting cannot override a configured pin";
    }
}

// A man in the middle with a valid-looking self-signed certificate for the name: what the dialer
// makes of it by the rule that holds. Every case asks for the key's proof, which it cannot give.
TEST_F(Dial, AServerThatMustProveTheKeyAndDoesNotIsRefused) {
    TlsServer impostor(dir.path(), "a.example", "DNS:a.example");
    // The configured public key. The server below has a key pair of its own and no link to this
    // one, so its certificate cannot carry the proof.
    const std::vector<uint8_t> serverKey(32, 9);
    struct Case {
        const char* why;
        const char* fingerprint;
        bool required, provedBefore;
        // The cause is why no proof was seen, and the advice follows from why one was demanded.
        // They vary separately: the first and third cases share their advice, the first and second
        // their cause.
        std::string cause, advice;
    };
    const std::string badProof =
        "its certificate for a.example does not carry the proof; the configured public key or short id may be wrong, "
        "or another server answered in its place";
    // Either reason is enough by itself: the configuration demands the proof, or the server gave
    // it before. In the third case the demand stands although the hello cannot ask, so the dial
    // fails rather than falling back to a weaker rule.
    const Case cases[] = {
        {"the configuration asks for the proof", "chrome_latest", true, false, badProof,
         "The configuration asks every connection for that proof (security \"reality\")."},
        {"the server proved its key before", "chrome", false, true, badProof,
         "It proved it on an earlier connection. Accept the new identity in the app only if the server's operator "
         "confirms that the server changed."},
        {"the preset cannot ask", "android", true, false,
         "this connection could not ask for it: the hello offers no X25519 key share (TLS 1.2 only)",
         "The configuration asks every connection for that proof (security \"reality\")."},
    };
    for (const auto& c : cases) {
        auto pins = std::make_shared<MemoryPins>();
        // Marks the address as one that has proved its key, as an earlier connection would have
        // done. From then on the proof is demanded even though RequireKeyProof is false.
        if (c.provedBefore) pins->proved.insert(impostor.address());
        Config config = namesConfig({"a.example"});
        config.Fingerprint = c.fingerprint;
        config.PublicKey = serverKey;
        config.RequireKeyProof = c.required;
        config.Pins = pins;
        Client client(config);
        auto conn = dialOnce(io, client, impostor.address());
        ASSERT_FALSE(conn.ok()) << c.why;
        EXPECT_EQ(conn.error().text(), "the server did not prove it holds the configured key: " + impostor.address() +
                                           " answered without the proof (" + c.cause +
                                           "), so the connection is refused before any request is sent. " + c.advice)
            << c.why;
        // The refusal is recognised by its text alone, so changing the wording of the message can
        // also change what this function answers.
        EXPECT_TRUE(isIdentityRefusal(conn.error().text()));
        EXPECT_TRUE(pins->pins.empty()) << c.why << ": nothing is pinned on the impostor's word";
        // The presented key is put aside for the user only if the server had proved itself before,
        // because there a real change of server can be accepted. When the configuration demands
        // the proof, accepting a key would not help, so nothing is kept.
        if (c.provedBefore)
            EXPECT_EQ(pins->seen, (std::map<std::string, Pin>{{impostor.address(), pinOf(impostor.pin)}}))
                << "kept, so that the user can accept it as a changed identity";
        else
            EXPECT_TRUE(pins->seen.empty()) << c.why;
    }
}

// A configured public key only asks for the proof. Without RequireKeyProof, and with no earlier
// proof on record, a server that gives none is judged by its pin like any other.
TEST_F(Dial, AServerThatNeverProvedItKeepsTheRulesOfPins) {
    TlsServer server(dir.path(), "a.example", "DNS:a.example");
    auto pins = std::make_shared<MemoryPins>();
    Config config = namesConfig({"a.example"});
    config.PublicKey = std::vector<uint8_t>(32, 9);  // asked for, never given: a standard TLS server
    config.Pins = pins;
    Client client(config);
    std::vector<Trust> rules;
    for (int i = 0; i < 2; ++i) {
        auto conn = dialOnce(io, client, server.address());
        ASSERT_TRUE(conn.ok()) << conn.error().text();
        // Casting to a reference throws if the connection is not a TlsConn, so no null check is
        // needed.
        rules.push_back(dynamic_cast<TlsConn&>(**conn).trust());
        EXPECT_TRUE((*conn)->Close().ok());
    }
    // The first dial had nothing to compare with and stored the key; the second matched it. The
    // demand for a proof must not begin by itself, so the set of proved addresses stays empty.
    EXPECT_EQ(rules, (std::vector<Trust>{Trust::firstUse, Trust::pinned}));
    EXPECT_TRUE(pins->proved.empty());

    // With neither a store nor a configured pin there is nothing to hold the key against. The
    // connection is still made, and its trust value says that the key was not checked.
    Client unpinned(namesConfig({"a.example"}));
    auto conn = dialOnce(io, unpinned, server.address());
    ASSERT_TRUE(conn.ok()) << conn.error().text();
    EXPECT_EQ(dynamic_cast<TlsConn&>(**conn).trust(), Trust::unchecked);
    EXPECT_EQ(trustText(Trust::unchecked), "unchecked");
}

}  // namespace
}  // namespace fernway::reality
