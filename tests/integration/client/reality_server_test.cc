// The reference server with its REALITY side on: clients that prove they know its key are served;
// anything else is relayed to the real site behind it, and the client refuses that site before
// any request goes out.
#include <filesystem>
#include <sstream>

#include "support/memory_pins.h"
#include "tunnel_fixture.h"

namespace fernway::client {
namespace {

// Runs the server binary as a child process and checks each outcome from several sides: the SOCKS
// reply, the client's error entries, its pin store, and what the server and the site printed. The
// fixture makes key files, starts an openssl site and a server that falls back to it, and builds
// client settings around a public key. Key files are found by the name given to makeKey, so a key
// has to be made before a server is started under that name. The last test starts no tunnel and
// only checks exit codes and messages.
constexpr const char* kShortId = "0123456789abcdef";

class RealityServerTest : public TunnelTest {
protected:
    // A new key file and the public key clients are configured with.
    std::string makeKey(const std::string& name) {
        // The name alone decides the path, so a second call with the same name meets the key file
        // of the first.
        const auto file = dir.path() / (name + ".key");
        auto child = test::ChildProcess::start({FERNWAY_SERVER, "--reality-key", file.string(), "--init-key",
                                                "--print-public-key"},
                                               dir.path() / (name + ".out"));
        EXPECT_TRUE(child.ok());
        // At most 500 polls of 10 ms, about five seconds, so a child that hangs cannot hold this
        // loop forever.
        for (int i = 0; i < 500 && child->running(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(child->exitCode(), 0) << child->output();
        std::istringstream lines(child->output());
        // The key is recognised by its shape among whatever else is printed: 32 bytes are 256
        // bits, at 6 bits a character 43 characters without padding. The first such line without a
        // space wins.
        for (std::string line; std::getline(lines, line);)
            if (line.size() == 43 && line.find(' ') == std::string::npos) return line;
        // ASSERT macros need a function returning void, so this records the failure and the caller
        // carries on with an empty key.
        ADD_FAILURE() << "no public key in " << child->output();
        return "";
    }

    // The real site whose name the server borrows: it prints whatever it receives after its handshake.
    tls::interop::Peer startSite() {
        auto kp = tls::interop::makeCertificate(dir.path(), "site",
                                                {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"});
        const uint16_t port = test::freePort();
        // With -quiet the session details stay out of the output, which leaves the received data
        // and the error reports that receivedBy drops.
        return tls::interop::startPeer({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + std::to_string(port),
                                        "-cert", kp.cert.string(), "-key", kp.key.string()},
                                       port, dir.path() / "site.log");
    }

    tls::interop::Peer startRealityServer(const std::string& keyName, uint16_t sitePort) {
        const uint16_t port = test::freePort();
        // Two short ids are issued: the full one, and the single byte "ab" that the first test
        // uses to check padding.
        return tls::interop::startPeer({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", port), "--latency-port",
                                        "0", "--user", kUser, "--reality-key",
                                        (dir.path() / (keyName + ".key")).string(), "--short-id", kShortId,
                                        "--short-id", "ab", "--fallback", fmt::format("127.0.0.1:{}", sitePort)},
                                       port, dir.path() / "reality-server.log");
    }

    // The security argument is there for the case that passes an empty string, where the demand
    // for proof must come from an earlier connection and not from the settings.
    config::ClientConfig realityConfig(uint16_t port, const std::string& publicKey, const char* security = "reality") {
        auto c = configFor(port);
        c.Reality.PublicKey = publicKey;
        c.Reality.Security = security;
        return c;
    }

    // This page is on the fixture's own web server, the destination behind the tunnel, and not on
    // the site whose name is borrowed.
    std::string page() const { return fmt::format("http://127.0.0.1:{}/page.txt", web4->port); }

    // What the site printed of the bytes it received, without its own reports of connections
    // that ended without a close_notify (the readiness probe's, and those of refusing clients).
    static std::string receivedBy(tls::interop::Peer& site) {
        // The site prints decrypted data only, so a handshake relayed to it leaves nothing here;
        // an empty result means that no application data arrived.
        std::istringstream lines(site.process->output());
        std::string received;
        for (std::string line; std::getline(lines, line);)
            if (line != "ERROR" && line.find(":error:") == std::string::npos) received += line + "\n";
        return received;
    }
};

TEST_F(RealityServerTest, ClientsThatProveTheKeyAreServedAndRemembered) {
    auto site = startSite();
    const std::string key = makeKey("server");
    auto server = startRealityServer("server", site.port);
    for (const char* fingerprint : {"chrome", "chrome_latest", "firefox", "safari", "ios", "edge"}) {
        SCOPED_TRACE(fingerprint);
        auto config = realityConfig(server.port, key);
        config.Reality.Fingerprint = fingerprint;
        // A new store for each fingerprint, so that no round can pass on what an earlier one
        // remembered.
        auto pins = std::make_shared<test::MemoryPins>();
        auto client = startClient(config, "global", standardServices(), pins);
        ASSERT_TRUE(client);
        EXPECT_EQ(curl("--socks5", client->GetListener()->port(), page()), kPage);
        EXPECT_TRUE(client->Stop().ok());
        // Exactly one entry, the server's address as host:port; the next test plants the same form
        // by hand.
        EXPECT_EQ(pins->proved, std::set<std::string>{fmt::format("127.0.0.1:{}", server.port)});
        EXPECT_TRUE(pins->pins.empty()) << "a server that proved its key has no pin to be held to";
    }
    // A short id of one byte, zero-padded on both sides.
    auto config = realityConfig(server.port, key);
    config.Reality.ShortID = "ab";
    auto client = startClient(config);
    ASSERT_TRUE(client);
    EXPECT_EQ(curl("--socks5", client->GetListener()->port(), page()), kPage);
    EXPECT_TRUE(client->Stop().ok());
    // One server process served all seven clients, so its log is checked once, at the end: the
    // arrow line shows a request carried to the web server, and the missing refusal covers every
    // round.
    EXPECT_NE(server.process->output().find(fmt::format("-> 127.0.0.1:{}", web4->port)), std::string::npos);
    EXPECT_EQ(server.process->output().find("did not prove"), std::string::npos) << server.process->output();
    EXPECT_EQ(receivedBy(site), "") << "nothing reached the site";
}

TEST_F(RealityServerTest, AWrongKeyOrShortIdMeetsTheSiteAndIsRefusedBeforeAnyRequest) {
    auto site = startSite();
    const std::string key = makeKey("server");
    const std::string otherKey = makeKey("other");
    auto server = startRealityServer("server", site.port);
    const std::string address = fmt::format("127.0.0.1:{}", server.port);
    struct Case {
        const char* why;
        std::string publicKey, shortId, security;
        bool provedBefore;
        std::string serverSays, advice;
    };
    // The advice names the source of the demand: this text when the settings ask for the proof,
    // another when the client remembers it.
    const std::string required = "The configuration asks every connection for that proof (security \"reality\").";
    // Each case breaks one thing. The first has a wrong key with a valid short id; the second has
    // the right key with a short id that differs from the issued one in its last digit only (f
    // becomes e); the third has a wrong key again, but with no security setting, so only the
    // remembered proof can cause this refusal.
    const Case cases[] = {
        {"another server's public key", otherKey, kShortId, "reality", false,
         "the session id was not sealed under this key", required},
        {"a short id the server never issued", key, "0123456789abcdee", "reality", false,
         "its short id is not one of ours", required},
        {"a server remembered for its proof", otherKey, kShortId, "", true,
         "the session id was not sealed under this key", "It proved it on an earlier connection."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        auto config = realityConfig(server.port, c.publicKey, c.security.c_str());
        config.Reality.ShortID = c.shortId;
        auto pins = std::make_shared<test::MemoryPins>();
        // Planted before the client starts, as if an earlier connection to this address had proved
        // the key.
        if (c.provedBefore) pins->proved.insert(address);
        auto client = startClient(config, "global", standardServices(), pins);
        ASSERT_TRUE(client);
        asio::io_context io;
        asio::ip::tcp::socket socket(io);
        // A nonzero reply means the application learns of the refusal from the SOCKS answer
        // itself, before it could send any data.
        EXPECT_NE(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", web4->port), 0);
        EXPECT_TRUE(client->Stop().ok());

        bool refused = false;
        for (const auto& e : entries("error")) {
            // The names belong to the certificate that answered the handshake, here the site's,
            // since the server relays unproven clients to it.
            const auto at = e.message.find("the server did not prove it holds the configured key: " + address +
                                           " answered without the proof (its certificate for www.example.com, "
                                           "alt.example.com does not carry the proof");
            // Address and advice must stand in the same entry; unrelated error entries do not
            // affect the result.
            refused |= at != std::string::npos && e.message.find(c.advice) != std::string::npos;
        }
        EXPECT_TRUE(refused);
        EXPECT_TRUE(pins->pins.empty()) << "the site's key is not pinned in the server's place";
        const std::string serverLog = server.process->output();
        EXPECT_NE(serverLog.find(fmt::format("did not prove it knows our key ({}): relayed to 127.0.0.1:{}",
                                             c.serverSays, site.port)),
                  std::string::npos)
            << serverLog;
    }
    // Checked after the loop because one server and one site serve all the cases. The relay
    // message says "relayed to" and has no arrow, so it does not trip this search.
    EXPECT_EQ(server.process->output().find(" -> "), std::string::npos) << "no request reached the server";
    EXPECT_EQ(receivedBy(site), "") << "no request reached the site";
}

TEST_F(RealityServerTest, WithoutAFallbackAnUnprovenConnectionIsClosed) {
    // Called for the key file only; the client is given the other key.
    makeKey("server");
    const std::string otherKey = makeKey("other");
    const uint16_t port = test::freePort();
    // Started by hand because startRealityServer always passes --fallback.
    auto server = tls::interop::startPeer({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", port),
                                           "--latency-port", "0", "--user", kUser, "--reality-key",
                                           (dir.path() / "server.key").string(), "--short-id", kShortId},
                                          port, dir.path() / "closing-server.log");
    auto client = startClient(realityConfig(port, otherKey));
    ASSERT_TRUE(client);
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    EXPECT_NE(socksConnect(socket, client->GetListener()->port(), "127.0.0.1", web4->port), 0);
    EXPECT_TRUE(client->Stop().ok());
    bool failed = false;
    // With no site to answer, the client sees no certificate, so it reports a failed handshake and
    // not a missing proof. The reason after the colon is left open, as a close can show as an end
    // of stream or as a reset.
    for (const auto& e : entries("error")) failed |= e.message.find("TLS handshake failed: ") != std::string::npos;
    EXPECT_TRUE(failed);
    EXPECT_NE(server.process->output().find("did not prove it knows our key (the session id was not sealed under this "
                                            "key): closed"),
              std::string::npos)
        << server.process->output();
}

TEST_F(RealityServerTest, TheKeyIsReadFromItsFileAndTheFlagsAreChecked) {
    const std::string key = makeKey("server");
    const auto file = dir.path() / "server.key";
    // Compared for equality under the mask, so a missing owner bit fails as well as an extra one
    // for group or others.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(makeKey("server"), key) << "an existing key is kept";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // a child reads it.
    std::ofstream(dir.path() / "garbage.key") << "not a key\n";

    const std::string missing = (dir.path() / "missing.key").string();
    // Exit code 1 stands for a key file that cannot be used, 2 for flags that are wrong. Each bad
    // value comes with otherwise complete flags, so that it is what gets reported: "abc" has an
    // odd number of digits, the longer id has 20 where 16 is the most.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string says;
    } cases[] = {
        {{"--reality-key", missing, "--print-public-key"}, 1, missing + " does not exist (--init-key makes it)"},
        {{"--reality-key", (dir.path() / "garbage.key").string(), "--print-public-key"},
         1,
         "does not hold a REALITY key (32 bytes in URL-safe base64 without padding)"},
        {{"--user", kUser, "--short-id", kShortId}, 2, "--short-id needs --reality-key"},
        {{"--user", kUser, "--fallback", "127.0.0.1:1"}, 2, "--fallback needs --reality-key"},
        {{"--user", kUser, "--reality-key", file.string()}, 2, "--reality-key needs at least one --short-id"},
        {{"--user", kUser, "--reality-key", file.string(), "--short-id", "abc"},
         2,
         "bad --short-id abc: want 2 to 16 hexadecimal digits, in pairs"},
        {{"--user", kUser, "--reality-key", file.string(), "--short-id", "00112233445566778899"}, 2, "bad --short-id"},
        {{"--user", kUser, "--reality-key", file.string(), "--short-id", "ab", "--fallback", "nowhere"},
         2,
         "bad --fallback nowhere"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> argv{FERNWAY_SERVER};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto child = test::ChildProcess::start(argv, dir.path() / "flags.out");
        ASSERT_TRUE(child.ok());
        // A server that took the flags would go on running, so the wait is bounded here too.
        for (int i = 0; i < 500 && child->running(); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_EQ(child->exitCode(), c.exitCode) << c.says;
        EXPECT_NE(child->output().find(c.says), std::string::npos) << child->output();
    }
}

}  // namespace
}  // namespace fernway::client
