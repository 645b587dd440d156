// The remembered server keys in their file, with the real dialer against openssl s_server.
#include "app/servers/server_identity.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "crypto/public_key.h"
#include "reality/client.h"
#include "support/child_process.h"
#include "support/self_signed_server.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace std::chrono_literals;
using Json = nlohmann::json;

// The name keys are filed under, not where the dials go: those connect to local servers, which
// lets two servers take turns at being the same address.
constexpr const char* kAddress = "vpn.example:443";

// Each test has its own key file and event loop. The dial helpers run a real connection to its end
// and reduce it to a Status, and the tests then compare that with what the file holds.
class ServerIdentitiesTest : public ::testing::Test {
protected:
    std::string stored() { return base::readFile(file.string()).value(); }
    Json storedJson() { return Json::parse(stored()); }

    // One dial with the file-backed store, keeping keys under kAddress whatever port it goes to.
    base::Status dial(const test::SelfSignedServer& server) { return dial(server.address(), "a.example"); }
    // With `publicKey`, the dial asks the server to prove it holds it.
    base::Status dial(const std::string& address, const std::string& serverName,
                      std::vector<std::uint8_t> publicKey = {}) {
        reality::Config config;
        config.ServerName = serverName;
        config.PublicKey = std::move(publicKey);
        // The same value as the "ab" that startRealityServer passes as --short-id.
        config.ShortID = {0xab};
        // A new store for each dial, so a key remembered by one dial can reach the next only
        // through the file.
        config.Pins = std::make_shared<ServerIdentities>(file);
        config.PinAddress = kAddress;
        reality::Client client(config);
        // Still empty if the dial has not finished when the loop stops, which is then reported as
        // "no outcome" and not taken for success.
        std::optional<base::Status> outcome;
        asio::co_spawn(io, [&]() -> asio::awaitable<void> {
            auto conn = co_await client.Dial({}, "tcp", address);
            if (conn) (void)(*conn)->Close();
            outcome = conn ? base::Status{} : base::Status(conn.error());
        }, asio::detached);
        // An io_context that has run out of work stays stopped, and without this a second dial in
        // the same test would return at once without running.
        io.restart();
        // Returns as soon as the dial is done; the 20 seconds are the limit for one that hangs.
        io.run_for(20s);
        return outcome.value_or(base::errorf("no outcome"));
    }

    asio::io_context io;
    test::TempDir dir;
    // The config directory does not exist at first, so the store has to create it. Keeping the
    // file in a directory of its own also lets a test count what is left there, apart from the
    // servers' files in dir.
    fs::path file = dir.path() / "config" / kServerPinsFile;
};

TEST_F(ServerIdentitiesTest, AChangedKeyIsRefusedUntilAcceptedAndThenRemembered) {
    test::SelfSignedServer first(dir.path(), "a.example", "DNS:a.example");
    ASSERT_TRUE(dial(first).ok());
    EXPECT_EQ(storedJson(), (Json{{kAddress, {{"pinned", first.pin}}}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "only the user reads which servers they use";
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    // A second server for the same name but with a key of its own. Since dial files keys under
    // kAddress, it looks like the first server having changed its key.
    test::SelfSignedServer changed(dir.path(), "a.example", "DNS:a.example");
    // The second round shows that being refused once does not make the new key accepted.
    for (int i = 0; i < 2; ++i) {
        auto refused = dial(changed);
        ASSERT_FALSE(refused.ok());
        // rfind with position 0 matches at the start or not at all, so this checks a prefix and
        // leaves the rest of the message free.
        EXPECT_EQ(refused.error().text().rfind("the server's identity has changed: vpn.example:443 presented the key " +
                                                   changed.pin + ", not the remembered " + first.pin,
                                               0),
                  0u)
            << refused.error().text();
    }
    // The refusal kept the old pin and noted the new key beside it, which is what accept needs
    // later.
    EXPECT_EQ(storedJson(), (Json{{kAddress, {{"pinned", first.pin}, {"presented", changed.pin}}}}));

    // Accepting through a store made just now shows that the refused key is taken from the file.
    // It moves from "presented" to "pinned", and the old pin is dropped.
    ASSERT_TRUE(ServerIdentities(file).accept(kAddress).ok());
    EXPECT_EQ(storedJson(), (Json{{kAddress, {{"pinned", changed.pin}}}}));
    EXPECT_TRUE(dial(changed).ok());
    EXPECT_FALSE(dial(first).ok()) << "the old key is now the stranger";
}

// With no presented key to move up, accept removes the entry, so the address is as if unseen. An
// address with no entry is accepted without an error, and other addresses keep their pins.
TEST_F(ServerIdentitiesTest, AcceptingWithoutANewKeyForgetsThePin) {
    ServerIdentities pins(file);
    const reality::Pin key{1, 2, 3};
    ASSERT_TRUE(pins.remember("a:1", key).ok());
    ASSERT_TRUE(pins.remember("b:2", key).ok());
    ASSERT_TRUE(pins.accept("a:1").ok());
    ASSERT_TRUE(pins.accept("never:3").ok());
    EXPECT_EQ(pins.pinned("a:1").value(), std::nullopt) << "the next connection pins anew";
    EXPECT_EQ(pins.pinned("b:2").value(), key);
}

TEST_F(ServerIdentitiesTest, AnUnreadableFileRefusesRatherThanPinningAnew) {
    // From top to bottom: no JSON, JSON that is not an object, a pin that is not in key form, a
    // presented key with nothing beside it, and an entry that is a bare string where an object is
    // expected.
    const std::string cases[] = {
        "not json",
        "[]",
        R"({"a:1": {"pinned": "abc"}})",
        R"({"a:1": {"presented": "sha256/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}})",
        R"({"a:1": "sha256/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})",
    };
    for (const auto& text : cases) {
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        ServerIdentities pins(file);
        auto pinned = pins.pinned("a:1");
        // An error and not an empty pin: an empty one would mean a first connection, and whatever
        // key came next would be remembered.
        ASSERT_FALSE(pinned.ok()) << text;
        EXPECT_EQ(pinned.error().text().rfind("the remembered server identities in " + file.string() + " cannot be read", 0),
                  0u)
            << pinned.error().text();
        // Only "not json" and "[]" go on to the write. remember must fail there and leave the
        // bytes alone, since writing would replace contents that could not be read.
        if (!text.starts_with("{")) {
            EXPECT_FALSE(pins.remember("a:1", reality::Pin{}).ok()) << text;
            EXPECT_EQ(stored(), text) << "the file is left for the user to look at";
        }
    }
}

TEST_F(ServerIdentitiesTest, AServerThatProvedItsKeyIsRememberedAndAcceptedLikeAChangedPin) {
    ServerIdentities pins(file);
    const reality::Pin first{1, 2, 3}, presented{4, 5, 6};
    ASSERT_TRUE(pins.remember(kAddress, first).ok());
    // A pin by itself says which key was seen first, not that the server proved the configured
    // one.
    EXPECT_FALSE(pins.provedKey(kAddress).value());

    ASSERT_TRUE(pins.rememberProvedKey(kAddress).ok());
    EXPECT_EQ(storedJson(), (Json{{kAddress, {{"reality", true}}}})) << "the proof replaces the first-use pin";
    EXPECT_TRUE(pins.provedKey(kAddress).value());
    EXPECT_EQ(pins.pinned(kAddress).value(), std::nullopt);
    EXPECT_FALSE(pins.provedKey("other:1").value());

    // An answer without the proof leaves the key it came with, for the user to accept.
    pins.presented(kAddress, presented);
    // Noting the other key leaves the proof standing. It is accept that swaps it for a pin, so the
    // address then has the presented key and no longer counts as proved.
    EXPECT_TRUE(pins.provedKey(kAddress).value());
    ASSERT_TRUE(pins.accept(kAddress).ok());
    EXPECT_FALSE(pins.provedKey(kAddress).value()) << "accepted: held to that key from now on";
    EXPECT_EQ(pins.pinned(kAddress).value(), presented);
}

// An entry without "reality" is valid and means false, and its pin still counts. A "reality" that
// is not a boolean makes the file unreadable instead of being read as either answer.
TEST_F(ServerIdentitiesTest, FilesFromBeforeTheProofReadAsNeverProved) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << R"({"a:1": {"pinned": "sha256/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="}})";
    ServerIdentities pins(file);
    EXPECT_FALSE(pins.provedKey("a:1").value());
    EXPECT_TRUE(pins.pinned("a:1").value().has_value());

    // The store was created before this rewrite and must still see it, so the file is read again
    // on each call.
    std::ofstream(file, std::ios::trunc) << R"({"a:1": {"reality": "yes"}})";
    auto unreadable = pins.provedKey("a:1");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(
        unreadable.error().text().rfind("the remembered server identities in " + file.string() + " cannot be read", 0),
        0u)
        << unreadable.error().text();
}

// The reference server with its REALITY side on, and the public key clients are configured with.
struct RealityServer {
    uint16_t port = 0;
    std::vector<std::uint8_t> publicKey;
    // Empty until the server is started, which happens after the key has been made and a port
    // chosen. The process is kept here so that it lives as long as the struct.
    std::optional<test::ChildProcess> process;
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }
};

// Runs the program twice: once to create the key file and print its public key, then as a server
// using that same file. The checks are EXPECT because gtest's ASSERT needs a function returning
// void.
RealityServer startRealityServer(const fs::path& dir) {
    RealityServer server;
    const auto keyFile = (dir / "reality.key").string();
    auto made = test::ChildProcess::start({FERNWAY_SERVER, "--reality-key", keyFile, "--init-key", "--print-public-key"},
                                          dir / "key.out");
    EXPECT_TRUE(made.ok());
    // Waits up to 5 seconds (500 times 10 ms) for the first run to end, so that its output is
    // complete before it is parsed.
    for (int i = 0; i < 500 && made->running(); ++i) std::this_thread::sleep_for(10ms);
    // The output may hold other lines than the key: those that do not decode as a public key are
    // passed over.
    std::istringstream lines(made->output());
    for (std::string line; std::getline(lines, line);)
        if (auto key = crypto::PublicKeyFromBase64(line)) server.publicKey.assign(key->begin(), key->end());
    EXPECT_EQ(server.publicKey.size(), 32u) << made->output();
    // Has to be set before the arguments below are built, since address() reads it.
    server.port = test::freePort();
    auto child = test::ChildProcess::start({FERNWAY_SERVER, "--listen", server.address(), "--latency-port", "0", "--user",
                                            "27848739-7e62-4138-9fd3-098a63964b6b", "--reality-key", keyFile,
                                            "--short-id", "ab"},
                                           dir / "reality-server.log");
    EXPECT_TRUE(child.ok());
    server.process.emplace(std::move(*child));
    // Returns once the port answers, so a caller can dial straight away, or fails the test after
    // 15 seconds.
    EXPECT_TRUE(test::waitForPort(*server.process, server.port, 15s).ok());
    return server;
}

TEST_F(ServerIdentitiesTest, AServerThatProvedItsKeyIsRememberedInTheFileAndAnImpostorIsRefused) {
    auto server = startRealityServer(dir.path());
    // The public key makes the dial demand the proof, and once it is given the file records that
    // fact and no pin.
    ASSERT_TRUE(dial(server.address(), "www.example.com", server.publicKey).ok());
    EXPECT_EQ(storedJson(), (Json{{kAddress, {{"reality", true}}}}));

    // Someone else answers for the address with a certificate for the name: no proof, refused.
    test::SelfSignedServer impostor(dir.path(), "www.example.com", "DNS:www.example.com");
    auto refused = dial(impostor.address(), "www.example.com", server.publicKey);
    ASSERT_FALSE(refused.ok());
    // The message starts with a shared constant followed by the address from the configuration,
    // not the local one dialed. isIdentityRefusal works from this text, so the wording and that
    // check have to stay in step.
    EXPECT_EQ(refused.error().text().rfind(std::string(reality::kKeyNotProven) + ": " + kAddress, 0), 0u)
        << refused.error().text();
    EXPECT_TRUE(reality::isIdentityRefusal(refused.error().text()));
    // The proof stays on record and the impostor's key is noted next to it, ready for accept.
    EXPECT_EQ(storedJson(), (Json{{kAddress, {{"reality", true}, {"presented", impostor.pin}}}}));

    // Accepting it makes the address a server pinned to that key, as with a changed pin.
    ASSERT_TRUE(ServerIdentities(file).accept(kAddress).ok());
    EXPECT_EQ(storedJson(), (Json{{kAddress, {{"pinned", impostor.pin}}}}));
    // The public key is still configured and the impostor still cannot prove it. The dial succeeds
    // because the address is now held to the pin.
    EXPECT_TRUE(dial(impostor.address(), "www.example.com", server.publicKey).ok());
}

}  // namespace
}  // namespace fernway::app
