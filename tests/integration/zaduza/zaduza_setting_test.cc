// The page's Z-Aduza switch: kept in "settings.json" beside the other flags, read at start, and
// used by the next Connect, whose connections then open with the encrypted packet.
#include <algorithm>
#include <fstream>

#include "base/file.h"
#include "integration/app/app_fixture.h"

namespace fernway::app {
namespace {

// Checks the switch from both ends: what the app stores in and takes from the settings file, and
// how the next connection then opens. Tests put files under the fixture's home before makeApp(),
// since the flags are read while the app is built; another makeApp() over the same home stands for
// a restart. The last test adds a real web server and the reference server, both shared by its two
// cases, and fetches a page through the tunnel.
class ZAduzaSettingTest : public AppTest {
protected:
    std::filesystem::path settings() const { return home.path() / ".fernway" / "settings.json"; }
};

TEST_F(ZAduzaSettingTest, TheSwitchIsSavedBesideTheOtherFlagsAndReadAtStart) {
    std::filesystem::create_directories(settings().parent_path());
    // The planted flag is not the switch's own, so a save that rewrote the file instead of merging
    // would lose it. The temporary stream closes at the end of the statement, so the text is on
    // disk before the app starts.
    std::ofstream(settings()) << json{{"auto_system_proxy", false}}.dump();
    // True comes first so that the second round starts from a file holding true: false then has to
    // overwrite the member and cannot pass merely by being the default.
    for (bool wanted : {true, false}) {
        auto app = makeApp();
        ASSERT_TRUE(app->Call("SetZAduzaEnabled", json::array({wanted})).ok()) << wanted;
        EXPECT_EQ(app->Call("GetZAduzaEnabled", json::array()).value(), wanted);
        // Compared as parsed JSON, so layout does not matter, but a lost or extra member fails.
        EXPECT_EQ(json::parse(base::readFile(settings().string()).value()),
                  (json{{"auto_system_proxy", false}, {"x_proto_enabled", wanted}}));
        EXPECT_EQ(makeApp()->Call("GetZAduzaEnabled", json::array()).value(), wanted) << "the next start reads it";
    }
}

TEST_F(ZAduzaSettingTest, OnlyABooleanMemberIsReadAtStart) {
    struct Case {
        const char* file;
        bool loaded;
    };
    // Only the first case has a boolean under the right key. The string "true" and the number 1
    // must not be converted, and a file that does not parse gives false instead of a failed start.
    const Case cases[] = {
        {R"({"x_proto_enabled": true})", true},
        {R"({"x_proto_enabled": "true"})", false},
        {R"({"x_proto_enabled": 1})", false},
        {R"({"vod_enabled": true})", false},
        {"not json", false},
    };
    std::filesystem::create_directories(settings().parent_path());
    for (const auto& c : cases) {
        std::ofstream(settings()) << c.file;
        EXPECT_EQ(makeApp()->camouflage().GetZAduzaEnabled(), c.loaded) << c.file;
    }
    // An unreadable file is replaced by an object holding only the saved member.
    ASSERT_TRUE(makeApp()->camouflage().SetZAduzaEnabled(true).ok());
    // The file still held "not json" from the last case when the save ran. Exact text is compared
    // here, so the two-space indent and the missing final newline are fixed as well.
    EXPECT_EQ(base::readFile(settings().string()).value(), "{\n  \"x_proto_enabled\": true\n}");
}

TEST_F(ZAduzaSettingTest, AFailedSaveSaysWhyAndTheSwitchKeepsItsSavedValue) {
    // This blocks the write even when the tests run as root, which permission bits would not.
    std::filesystem::create_directories(settings());  // a directory where the file should be
    auto app = makeApp();
    const auto saved = app->Call("SetZAduzaEnabled", json::array({true}));
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.error().text().starts_with("failed to save settings: ")) << saved.error().text();
    EXPECT_EQ(app->Call("GetZAduzaEnabled", json::array()).value(), false) << "a restart would read false";
}

TEST_F(ZAduzaSettingTest, TheNextConnectOpensItsConnectionsAsTheSwitchSays) {
    test::TempDir site;
    std::ofstream(site.path() / "page.txt") << "through the tunnel\n";
    const uint16_t sitePort = test::freePort();
    auto web = start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory", site.path().string(),
                      std::to_string(sitePort)},
                     sitePort, "site.log");
    const uint16_t serverPort = test::freePort();
    auto server = start({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", serverPort), "--latency-port", "0",
                         "--user", kUser},
                        serverPort, "server.log");
    // Global mode: the loopback site goes through the tunnel too.
    std::filesystem::create_directories(settings().parent_path());
    std::ofstream(settings().parent_path() / "routing.json") << R"({"mode": "global"})";

    struct Case {
        bool on;
        const char* entry;
    };
    const Case cases[] = {
        {true, "🧪 Z-Aduza experimental protocol is ENABLED"},
        {false, "ℹ️ Using standard VLESS protocol"},
    };
    for (const auto& c : cases) {
        // The log is emptied for each case; otherwise the packet line from the first would still
        // be found in the second, where it must be absent.
        capturedLog.clear();
        auto app = makeApp();
        // Set after the app is built and before Connect, so it is Connect that has to pick the
        // value up.
        ASSERT_TRUE(app->camouflage().SetZAduzaEnabled(c.on).ok());
        const json params = {{"address", fmt::format("127.0.0.1:{}", serverPort)},
                             {"user_id", kUser},
                             {"server_name", "www.example.com"},
                             {"public_key", kPublicKey},
                             {"short_id", "0123456789abcdef"},
                             {"fingerprint", "chrome"}};
        const auto connected = app->connection().Connect(params);
        ASSERT_TRUE(connected.ok()) << c.entry << ": " << connected.error().text();
        // curl's own limit of 10 seconds is below the 20 after which it is killed, so a stalled
        // tunnel normally shows as a curl exit status.
        const auto fetched = test::runCommand({"curl", "-sS", "--max-time", "10", "-o", (home.path() / "page").string(),
                                               "-x", "http://127.0.0.1:8888",
                                               fmt::format("http://127.0.0.1:{}/page.txt", sitePort)},
                                              std::chrono::seconds(20));
        // Both this and the text are needed: curl exits with 0 on an HTTP error page too, and in
        // the second case the page saved by the first is still on disk.
        EXPECT_TRUE(fetched.ok() && *fetched == 0) << c.entry;
        const auto page = base::readFile((home.path() / "page").string());
        EXPECT_EQ(page.ok() ? *page : "", "through the tunnel\n") << c.entry;
        ASSERT_TRUE(app->connection().Disconnect().ok());

        const auto logs = app->connection().GetConnectionLogs();
        EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [&](const json& e) { return e["message"] == c.entry; }))
            << logs.dump(2);
        // The two openings exclude each other: with the switch on, the packet line must appear and
        // the header line must not; with it off, the reverse.
        EXPECT_EQ(logged("[VPN] Sending Z-Aduza packet ("), c.on) << c.entry;
        EXPECT_EQ(logged("[VPN] Encoding Vless header"), !c.on) << c.entry;
    }
    // The server's own log shows that the request went through it and not straight to the loopback
    // site.
    EXPECT_NE(server.output().find(fmt::format("-> 127.0.0.1:{}", sitePort)), std::string::npos) << server.output();
}

}  // namespace
}  // namespace fernway::app
