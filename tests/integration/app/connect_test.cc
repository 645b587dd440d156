// Connect and Disconnect against the reference tunnel server: the tunnel really carries traffic,
// statistics and the connection log follow it, the system proxy is switched on and back off,
// and failures leave nothing running.
#include <array>
#include <fstream>

#include <fmt/format.h>

#include "app_fixture.h"
#include "base/file.h"
#include "base/json.h"
#include "support/ipv6_loopback.h"
#include "support/reference_server.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

// Runs an App against real child processes: a Python web site with one page, the tunnel server and
// curl. SetUp starts the site; a test then starts a server or picks a port nobody listens on,
// connects with paramsFor, and may fetch the page through one of the client's local proxies. Where
// the loopback site has to be tunnelled, the routing file is written before the App is made.
// Outcomes are read from the returned results, GetStatus, the captured log and the server's own
// output, which shows that a request really left through the tunnel.
class ConnectTest : public AppTest {
protected:
    void SetUp() override {
        sitePort = test::freePort();
        site.emplace(start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                            siteDir.path().string(), std::to_string(sitePort)},
                           sitePort, "site.log"));
        // The page can be written after the site has started because http.server opens the file at
        // each request. The temporary stream closes at the end of the statement, so the text is on
        // disk before a test body runs.
        std::ofstream(siteDir.path() / "page.txt") << "through the tunnel\n";
    }

    // Returns only after the new process answers on its port, so a test can connect at once. The
    // port is handed back for paramsFor and for tests that later put another server at the same
    // address.
    uint16_t startServer() {
        const uint16_t port = test::freePort();
        server.emplace(start({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", port), "--latency-port", "0",
                              "--user", kUser},
                             port, "server.log"));
        return port;
    }

    // A complete argument for Connect, with name rotation off. Tests that need a bad or different
    // value overwrite single entries of the copy they get.
    static json paramsFor(uint16_t port) {
        return {{"address", fmt::format("127.0.0.1:{}", port)},
                {"user_id", kUser},
                {"server_name", "www.example.com"},
                {"server_names", json::array()},
                {"public_key", kPublicKey},
                {"short_id", "0123456789abcdef"},
                {"fingerprint", "chrome"},
                {"rotate_sni", false},
                {"sni_rotate_interval", ""}};
    }

    // Global mode: the loopback site goes through the tunnel too (smart would send it direct).
    void routeEverythingThroughTheTunnel() {
        // An ofstream does not create directories and fails silently, so without this step the
        // file would be missing and the test would run without global mode.
        std::filesystem::create_directories(home.path() / ".fernway");
        std::ofstream(home.path() / ".fernway" / "routing.json") << R"({"mode": "global"})";
    }

    // curl through the HTTP bridge, which every connected client opens on 127.0.0.1:8888.
    std::string fetchThroughBridge() { return fetchThrough("-x", "http://127.0.0.1:8888"); }

    // curl's answer from the site through a proxy: `flag` ("-x", "--socks5") and its address.
    std::string fetchThrough(const std::string& flag, const std::string& proxyAddress) {
        // With -sS curl prints no progress meter but still reports errors, so after a good fetch
        // the output is exactly the page and can be compared as a whole.
        auto curl = test::ChildProcess::start({"curl", "-sS", "--max-time", "10", flag, proxyAddress,
                                               fmt::format("http://127.0.0.1:{}/page.txt", sitePort)},
                                              home.path() / "curl.log");
        EXPECT_TRUE(curl.ok());
        // Waits up to 150 x 100 ms = 15 s, longer than curl's own limit of 10 s, so curl normally
        // ends by itself before the output is read.
        for (int i = 0; i < 150 && curl->running(); ++i) std::this_thread::sleep_for(100ms);
        return curl->output();
    }

    test::TempDir siteDir;
    uint16_t sitePort = 0;
    std::optional<test::ChildProcess> site;
    // Empty until startServer fills it. A test can reset it to give up the port and start another
    // process there.
    std::optional<test::ChildProcess> server;
};

TEST_F(ConnectTest, CarriesTrafficAndReportsItThenDisconnectsInOrder) {
    const uint16_t port = startServer();
    routeEverythingThroughTheTunnel();
    auto app = makeApp();
    // Asked for before Connect, so that the checks below can see Connect switch the proxy on and
    // Disconnect switch it off again.
    ASSERT_TRUE(app->systemProxy().SetAutoSystemProxy(true).ok());
    auto connected = app->connection().Connect(paramsFor(port));
    ASSERT_TRUE(connected.ok()) << connected.error().text();
    EXPECT_TRUE(logged("[Connect] ✅ Connection test passed"));
    EXPECT_TRUE(systemProxyOn());

    auto status = app->connection().GetStatus();
    EXPECT_EQ(status["connected"], true);
    EXPECT_EQ(status["current_speed"], 0.0);  // no earlier sample yet
    EXPECT_TRUE(status.contains("uptime"));
    EXPECT_TRUE(status.contains("connected_at"));

    // The refused second Connect must leave the first session alone, which the fetch on the next
    // line proves by still getting the page.
    EXPECT_EQ(app->Call("Connect", json::array({paramsFor(port)})).error().text(), "already connected");
    EXPECT_EQ(fetchThroughBridge(), "through the tunnel\n");

    bool traffic = false;
    // Traffic entries may show up some time after the fetch has returned, so the log is polled for
    // up to 50 x 100 ms = 5 s, stopping at the first entry with received bytes.
    for (int i = 0; i < 50 && !traffic; ++i) {
        for (const auto& entry : app->connection().GetConnectionLogs())
            if (entry["type"] == "traffic" && entry["bytes_down"].get<std::int64_t>() > 0) traffic = true;
        if (!traffic) std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(traffic) << app->connection().GetConnectionLogs().dump(2);
    // The tunnel server itself reached the site: the request went through the tunnel.
    EXPECT_NE(server->output().find(fmt::format("-> 127.0.0.1:{}", sitePort)), std::string::npos)
        << server->output();
    // The earlier status is a copy taken before the fetch, so the byte counters have to be asked
    // for again.
    status = app->connection().GetStatus();
    EXPECT_GT(status["bytes_received"].get<std::uint64_t>(), 0u);

    ASSERT_TRUE(app->connection().Disconnect().ok());
    EXPECT_FALSE(systemProxyOn());
    status = app->connection().GetStatus();
    // Comparing the whole object also proves what is absent: uptime and connected_at, present
    // while connected, would make the two differ.
    EXPECT_EQ(status, json({{"connected", false},
                            {"bytes_sent", 0},
                            {"bytes_received", 0},
                            {"current_speed", 0.0},
                            {"state", "idle"}}));
    EXPECT_EQ(app->connection().Disconnect().error().text(), "not connected");
    // The log outlives the connection, and the day's file holds the same entries.
    EXPECT_FALSE(app->connection().GetConnectionLogs().empty());
    EXPECT_FALSE(std::filesystem::is_empty(home.path() / "logs"));
}

// An IPv6 server address is taken as it is written, tested, dialled and remembered by its pin.
TEST_F(ConnectTest, AServerAtABracketedIPv6AddressCarriesTrafficThroughTheSocksListener) {
    FERNWAY_SKIP_WITHOUT_IPV6_LOOPBACK();
    auto server6 = test::startServerOnIPv6Loopback(FERNWAY_SERVER, kUser, home.path() / "server6.log");
    ASSERT_TRUE(server6) << server6.error().text();
    routeEverythingThroughTheTunnel();
    auto options = optionsFor();
    // The fixture's default of port 0 lets the system choose, but curl has to be told the port, so
    // this test picks one itself.
    const uint16_t socks = test::freePort();
    options.localSocks5 = fmt::format("127.0.0.1:{}", socks);
    auto app = App::NewApp(options);
    auto params = paramsFor(server6->port);
    // The brackets keep the colons of the address apart from the one before the port. The same
    // text is later looked for in the log and in the pins file.
    const std::string address = fmt::format("[::1]:{}", server6->port);
    params["address"] = address;

    auto connected = app->connection().Connect(params);
    ASSERT_TRUE(connected.ok()) << connected.error().text();
    EXPECT_TRUE(logged("[Connect] ✅ Connection test passed"));
    // The many colons of an IPv6 address must not be taken for a port written twice.
    EXPECT_FALSE(logged("Fixed double port address"));
    EXPECT_TRUE(logged("[Connect] ℹ️  Direct mode: Connecting to server: " + address));
    EXPECT_EQ(fetchThrough("--socks5", fmt::format("127.0.0.1:{}", socks)), "through the tunnel\n");
    EXPECT_NE(server6->process.output().find(fmt::format("-> 127.0.0.1:{}", sitePort)), std::string::npos)
        << server6->process.output();
    ASSERT_TRUE(app->connection().Disconnect().ok());
    // Read after Disconnect. The check is that the address appears, brackets included, as the user
    // wrote it, not in some rewritten form.
    const auto pins = base::readFile((home.path() / ".fernway" / "server_pins.json").string());
    ASSERT_TRUE(pins) << pins.error().text();
    EXPECT_NE(pins->find(address), std::string::npos) << *pins;
}

// Both servers answer at one address, so the key is the only thing that differs between the
// connects. The order matters: the first Connect stores the key, the second is refused because of
// it, and only AcceptServerIdentity clears the way for the third.
TEST_F(ConnectTest, AServerWhoseKeyChangedIsRefusedUntilTheUserAcceptsTheNewOne) {
    const uint16_t port = startServer();
    auto app = makeApp();
    ASSERT_TRUE(app->connection().Connect(paramsFor(port)).ok());  // the first key met is remembered
    ASSERT_TRUE(app->connection().Disconnect().ok());

    // The same address now answers with another key, as an impostor on the path would.
    server.reset();
    // The old process has to be gone before this one starts, since both listen on the same port.
    // The arguments match those of startServer; only the log file differs, so the two outputs stay
    // apart.
    server.emplace(start({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", port), "--latency-port", "0",
                          "--user", kUser},
                         port, "impostor.log"));
    auto refused = app->Call("Connect", json::array({paramsFor(port)}));
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().text().starts_with("the server's identity has changed")) << refused.error().text();
    // Unlike a server that cannot be reached, a changed identity stops Connect altogether: no
    // session is left and the system proxy stays off.
    EXPECT_EQ(app->connection().GetStatus()["connected"], false);
    EXPECT_FALSE(systemProxyOn());

    // Accepting names the address and does not connect by itself, so a new Connect has to follow.
    ASSERT_TRUE(app->Call("AcceptServerIdentity", json::array({fmt::format("127.0.0.1:{}", port)})).ok());
    auto accepted = app->connection().Connect(paramsFor(port));
    ASSERT_TRUE(accepted.ok()) << accepted.error().text();
    ASSERT_TRUE(app->connection().Disconnect().ok());
    // Accepted once, the new key is the one remembered: a fresh application connects without asking.
    EXPECT_TRUE(makeApp()->connection().Connect(paramsFor(port)).ok());
}

// The connection test inside Connect only advises: when it fails, a warning is logged and the
// session starts anyway. A connected status therefore means that the client is running, not that
// the server was reached.
TEST_F(ConnectTest, AServerThatIsDownOnlyFailsTheTestAndTheClientStillStarts) {
    // Nobody listens on this port, so the TCP connection fails and no server process is needed.
    const uint16_t closed = test::freePort();
    auto app = makeApp();
    ASSERT_TRUE(app->connection().Connect(paramsFor(closed)).ok());
    EXPECT_TRUE(logged("[Connect] ⚠️  Connection test failed, but continuing anyway: TCP connection failed: "));
    EXPECT_TRUE(logged("(server may be down or unreachable)"));
    EXPECT_EQ(app->connection().GetStatus()["connected"], true);
    ASSERT_TRUE(app->connection().Disconnect().ok());
    EXPECT_FALSE(systemProxyOn());
}

// Port 53 needs privileges most desktop users lack, so the forwarder's port is the user's choice.
TEST_F(ConnectTest, TheDNSForwarderListensOnTheSavedPortAndMovesWhenItChanges) {
    // The IPv4 loopback address comes first; the IPv6 one follows where the system has it.
    const auto listening = [](App& app) {
        // A missing listen_addresses is read as an empty list, and the lambda then returns an
        // empty string. That is how the checks below see that the forwarder is off.
        const json addresses =
            app.Call("GetDNSProtectionStats", json::array())->value("listen_addresses", json::array());
        return addresses.empty() ? std::string() : addresses[0].get<std::string>();
    };
    const uint16_t first = test::freePort();
    // This App is a temporary that is gone at the end of the statement, so the next one can know
    // the port only from what was saved in the home directory.
    ASSERT_TRUE(makeApp()->Call("SetDNSProtectionPort", json::array({first})).ok());
    auto app = makeApp();
    // No tunnel server runs in this test; the forwarder's listener starts with the session even
    // though the connection test fails.
    ASSERT_TRUE(app->connection().Connect(paramsFor(test::freePort())).ok());
    EXPECT_EQ(listening(*app), fmt::format("127.0.0.1:{}", first));

    const uint16_t second = test::freePort();
    // Changed while connected: the listener has to move at once, without a reconnect.
    ASSERT_TRUE(app->Call("SetDNSProtectionPort", json::array({second})).ok());
    EXPECT_EQ(listening(*app), fmt::format("127.0.0.1:{}", second));
    ASSERT_TRUE(app->Call("SetDNSProtectionEnabled", json::array({false})).ok());
    EXPECT_EQ(listening(*app), "");
    // Switching protection off and on must bring back the second port, not the one the session
    // started with.
    ASSERT_TRUE(app->Call("SetDNSProtectionEnabled", json::array({true})).ok());
    EXPECT_EQ(listening(*app), fmt::format("127.0.0.1:{}", second));
    ASSERT_TRUE(app->connection().Disconnect().ok());
    // A third App reads the port back, so the change made during the session was saved too.
    EXPECT_EQ(*makeApp()->Call("GetDNSProtectionPort", json::array()), second);
}

// These settings belong to the client's session, so a port without a server is enough. Disconnect
// ends them, and the settings then read as an empty object.
TEST_F(ConnectTest, CompressionIsSetOnTheRunningSessionAndItsSettingsChecked) {
    auto app = makeApp();
    ASSERT_TRUE(app->connection().Connect(paramsFor(test::freePort())).ok());
    EXPECT_EQ(*app->Call("GetCompressionStatus", json::array()), false);
    ASSERT_TRUE(app->Call("SetCompressionEnabled", json::array({true})).ok());
    EXPECT_EQ(*app->Call("GetCompressionStatus", json::array()), true);

    // Each call is paired by index with an entry of refusals, where nullptr means it must succeed,
    // so a new row needs an entry in both arrays. Levels 0, 10 and -1 lie outside 1 to 9, and the
    // string "5" is refused with the same message although its digit is in range.
    const std::pair<const char*, json> calls[] = {
        {"SetCompressionLevel", 0},       {"SetCompressionLevel", 10},       {"SetCompressionLevel", -1},
        {"SetCompressionLevel", "5"},     {"SetCompressionLevel", 9},        {"SetCompressionMethod", "brotli"},
        {"SetCompressionMethod", "ZLIB"},
    };
    const char* refusals[] = {"compression level must be between 1 and 9", "compression level must be between 1 and 9",
                              "compression level must be between 1 and 9", "compression level must be between 1 and 9",
                              nullptr, "compression method must be 'gzip', 'zlib', or 'none'", nullptr};
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        auto answer = app->Call(calls[i].first, json::array({calls[i].second}));
        if (refusals[i]) {
            ASSERT_FALSE(answer.ok()) << calls[i].second;
            EXPECT_EQ(answer.error().text(), refusals[i]);
        } else {
            EXPECT_TRUE(answer.ok()) << calls[i].second;
        }
    }
    const json settings = *app->Call("GetCompressionSettings", json::array());
    EXPECT_EQ(settings["enabled"], true);
    // The method was set as "ZLIB": the name is accepted in capitals and reported in lower case.
    EXPECT_EQ(settings["method"], "zlib");
    EXPECT_EQ(settings["level"], 9);
    EXPECT_EQ(settings["space_saved_percent"], 100.0);
    // No connection has reached the server yet, so nobody knows whether it decodes chunks.
    EXPECT_EQ(settings["server_support"], "unknown");
    ASSERT_TRUE(app->connection().Disconnect().ok());
    EXPECT_EQ(*app->Call("GetCompressionSettings", json::array()), json::object());
}

// Obfuscation switched on through the page's operations pads the session's records; the page
// still arrives whole, and the statistics count it.
TEST_F(ConnectTest, ObfuscationIsSetOnTheRunningSessionAndItsModeChecked) {
    const uint16_t port = startServer();
    routeEverythingThroughTheTunnel();
    auto app = makeApp();
    ASSERT_TRUE(app->connection().Connect(paramsFor(port)).ok());
    EXPECT_EQ(*app->Call("GetTrafficObfuscationStatus", json::array()), false);
    ASSERT_TRUE(app->Call("SetTrafficObfuscationEnabled", json::array({true})).ok());
    EXPECT_EQ(*app->Call("GetTrafficObfuscationStatus", json::array()), true);
    // The mode was not chosen yet, so this line also fixes the one a new session starts with: all.
    EXPECT_TRUE(logged("[TrafficObfuscation] ✅ AI Traffic obfuscation enabled (mode: all)"));

    // Mode names are case-sensitive, unlike the compression methods: "PADDING" is refused. The
    // number 42 fails earlier, on its type, with a message that names the argument. The accepted
    // "padding" is what the settings must show below.
    const std::pair<json, const char*> modes[] = {
        {"aggressive", "mode must be 'padding', 'shaping', 'timing', or 'all'"},
        {"PADDING", "mode must be 'padding', 'shaping', 'timing', or 'all'"},
        {42, "argument 1 must be a string, not a number"},
        {"padding", nullptr},
    };
    for (const auto& [mode, refusal] : modes) {
        auto answer = app->Call("SetTrafficObfuscationMode", json::array({mode}));
        if (refusal) {
            ASSERT_FALSE(answer.ok()) << mode;
            EXPECT_EQ(answer.error().text(), refusal);
        } else {
            EXPECT_TRUE(answer.ok()) << mode;
        }
    }
    EXPECT_EQ(fetchThroughBridge(), "through the tunnel\n");
    const json settings = *app->Call("GetTrafficObfuscationSettings", json::array());
    EXPECT_EQ(settings["mode"], "padding");
    EXPECT_EQ(settings["enabled"], true);
    EXPECT_GT(settings["packets_obfuscated"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(settings["padding_bytes_dropped"], 0);
    EXPECT_FALSE(settings.contains("threat_level"));

    ASSERT_TRUE(app->Call("SetTrafficObfuscationEnabled", json::array({false})).ok());
    EXPECT_TRUE(logged("[TrafficObfuscation] Traffic obfuscation disabled"));
    ASSERT_TRUE(app->connection().Disconnect().ok());
    EXPECT_EQ(*app->Call("GetTrafficObfuscationSettings", json::array()), json::object());
}

// The stealth settings reach the running session: a new tunnel connection is framed in the chosen
// profile and still carries the page, and paranoid mode turns the dialer's name rotation on.
TEST_F(ConnectTest, StealthSettingsApplyToTheRunningSessionAndEndWithIt) {
    const uint16_t port = startServer();
    routeEverythingThroughTheTunnel();
    auto app = makeApp();
    ASSERT_TRUE(app->connection().Connect(paramsFor(port)).ok());
    EXPECT_EQ(*app->Call("GetMimicryProfile", json::array()), "");  // nothing chosen yet
    EXPECT_EQ(*app->Call("GetParanoidMode", json::array()), false);

    // Both settings are made after Connect and before the fetch, so the connection opened for the
    // page is the one that has to show the profile.
    ASSERT_TRUE(app->Call("SetMimicryProfile", json::array({"zoom"})).ok());
    ASSERT_TRUE(app->Call("SetParanoidMode", json::array({true})).ok());
    EXPECT_EQ(*app->Call("GetMimicryProfile", json::array()), "zoom");
    EXPECT_EQ(*app->Call("GetParanoidMode", json::array()), true);
    EXPECT_TRUE(logged("[Client] 🎭 Mimicry profile set to: zoom"));
    // The dialer and the client each log the switch. Both lines are checked, since the client's
    // alone would not show that the dialer was told.
    EXPECT_TRUE(logged("[Reality] SNI rotation set to: true"));
    EXPECT_TRUE(logged("[Client] 🕵️ Paranoid mode (SNI rotation) set to: true"));

    EXPECT_EQ(fetchThroughBridge(), "through the tunnel\n");
    EXPECT_TRUE(logged("[VPN] 🎭 Applying mimicry profile: zoom"));
    // The server, not only the client, took the connection as framed.
    EXPECT_NE(server->output().find("frames its stream (vision)"), std::string::npos) << server->output();

    ASSERT_TRUE(app->Call("SetParanoidMode", json::array({false})).ok());
    EXPECT_TRUE(logged("[Reality] SNI rotation set to: false"));
    EXPECT_EQ(*app->Call("GetParanoidMode", json::array()), false);

    // Nothing is saved: without a session the getters are neutral again, and so is the next one.
    ASSERT_TRUE(app->connection().Disconnect().ok());
    // Without a session the getter answers "default", while a session with nothing chosen answers
    // an empty string. The two must not be mixed up.
    EXPECT_EQ(*app->Call("GetMimicryProfile", json::array()), "default");
    EXPECT_EQ(app->Call("SetMimicryProfile", json::array({"rutube"})).error().text(), "VPN client is not connected");
    ASSERT_TRUE(app->connection().Connect(paramsFor(port)).ok());
    // The new session starts without "zoom" and without paranoid mode, so neither was carried over
    // from the one before.
    EXPECT_EQ(*app->Call("GetMimicryProfile", json::array()), "");
    EXPECT_EQ(*app->Call("GetParanoidMode", json::array()), false);
    ASSERT_TRUE(app->connection().Disconnect().ok());
}

TEST_F(ConnectTest, AChainSendsItsSecondHopAsTheExitNode) {
    const json exit = {{"name", "exit"}, {"public_key", kPublicKey}, {"short_id", "abcd"},
                       {"server_name", "exit.example"}, {"fingerprint", "firefox"}};
    // Copies the common node and replaces the address and short ID, so a case spells out only what
    // it is about. An empty short ID makes the node incomplete.
    auto hop = [&](const char* address, const char* shortID = "abcd") {
        json node = exit;
        node["address"] = address;
        node["short_id"] = shortID;
        return node;
    };
    struct Case {
        json hops;
        std::string expected;  // a log line, or the error Connect fails with
        bool fails = false;
    };
    // Of three hops the second is the exit and the third is not used for it. An exit without a
    // port gets 443, and so does "host:abc", whose port is not a number. The details line shows
    // only the first eight characters of the key. A single hop falls back to direct mode, while a
    // second hop that is no object or lacks its short ID fails Connect.
    const Case cases[] = {
        {json::array({hop("10.0.0.1:443"), hop("10.0.0.2:8443"), hop("10.0.0.3:443")}),
         "[Connect] 🔗 Multihop configured: Entry Node -> Exit Node (10.0.0.2:8443)"},
        {json::array({hop("a"), hop("exit.example")}), "[Connect] 🔗 Multihop configured: Entry Node -> Exit Node (exit.example:443)"},
        {json::array({hop("a"), hop("host:abc")}), "[Connect] 🔗 Multihop configured: Entry Node -> Exit Node (host:443)"},
        {json::array({hop("a"), hop("b:1")}), "[Connect] 🔗 Multihop details: PublicKey=AAECAwQF..., ShortID=abcd..., ServerName=exit.example"},
        {json::array({hop("a")}), "[Connect] ℹ️  Direct mode: Connecting to server: "},
        {json::array({hop("a"), "not a node"}), "multihop: invalid hops configuration", true},
        {json::array({hop("a"), hop("b:1", "")}),
         "multihop: missing public_key or short_id for Exit Node", true},
    };
    const uint16_t closed = test::freePort();
    for (const auto& c : cases) {
        auto app = makeApp();
        // Every case gets a new App and an empty log; otherwise a line left by an earlier case
        // could satisfy the check.
        capturedLog.clear();
        auto params = paramsFor(closed);
        params["is_multihop"] = false;  // present at all: a chain is asked for
        params["name"] = "chain";
        params["hops"] = c.hops;
        auto connected = app->connection().Connect(params);
        if (c.fails) {
            ASSERT_FALSE(connected.ok()) << c.hops;
            EXPECT_EQ(connected.error().text(), c.expected);
            EXPECT_EQ(app->connection().GetStatus()["connected"], false);
            continue;
        }
        ASSERT_TRUE(connected.ok()) << connected.error().text();
        // Expected for the single hop as well: it starts as a chain and only then turns to direct
        // mode.
        EXPECT_TRUE(logged("[Connect] 🔗 Starting Multihop Connection: chain"));
        EXPECT_TRUE(logged(c.expected)) << c.expected;
        ASSERT_TRUE(app->connection().Disconnect().ok());
    }
    auto app = makeApp();
    auto params = paramsFor(closed);
    // The cases above passed false and this passes true, and both are handled as chains.
    params["is_multihop"] = true;
    params["hops"] = json::array({hop("a"), hop("b:1")});
    // The hops are valid here, so only the empty user ID can cause the error.
    params["user_id"] = "";
    EXPECT_EQ(app->connection().Connect(params).error().text(),
              "user_id is required for multihop connection - please ensure user_id is loaded in the config");
}

TEST_F(ConnectTest, ABadConfigurationFailsBeforeAnythingStarts) {
    // A working server is up, so a failure can come only from the value under test.
    const uint16_t port = startServer();
    struct Case {
        const char* key;
        json value;
        const char* error;
    };
    const Case cases[] = {
        {"user_id", "not-a-uuid", "failed to create client: invalid user ID: invalid UUID: invalid UUID length: 10"},
        {"public_key", "short", "failed to create client: invalid reality public key"},
    };
    // One App serves both cases: a failed Connect must leave it ready for another try. Had the
    // first left a session behind, the second would answer "already connected" instead of its own
    // error.
    auto app = makeApp();
    for (const auto& c : cases) {
        auto params = paramsFor(port);
        params[c.key] = c.value;
        auto connected = app->connection().Connect(params);
        ASSERT_FALSE(connected.ok()) << c.key;
        EXPECT_TRUE(connected.error().text().starts_with(c.error)) << connected.error().text();
        EXPECT_EQ(app->connection().GetStatus()["connected"], false);
        EXPECT_FALSE(systemProxyOn());
    }
}

// Two local listeners play the broken servers. In both cases Connect still succeeds, because a
// failed handshake test is only logged, so the explanation is looked for in the log.
TEST_F(ConnectTest, TheHandshakeTestExplainsAServerThatHangsUpOrNeverAnswers) {
    // A listener that accepts and closes at once (EOF), and one that accepts and stays silent.
    boost::asio::io_context io;
    // Port 0 lets the system choose a free one, and this constructor also starts listening, so a
    // client can connect even before the threads below reach accept.
    boost::asio::ip::tcp::acceptor closing(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::acceptor silent(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    // Keeps the accepted sockets open. Dropping them would close the connections, and the client
    // would see an end of stream instead of silence. Declared before the threads, it also outlives
    // them.
    std::vector<boost::asio::ip::tcp::socket> held;
    std::jthread closer([&] {
        // The thread is joined when the test ends, so both accepts have to be met: fewer than two
        // connections to this listener would leave the join waiting.
        for (int i = 0; i < 2; ++i) {
            auto socket = closing.accept();
            // Take what the client sent first: closing with unread bytes would reset, not end.
            std::array<char, 4096> hello{};
            boost::system::error_code ignored;
            // Takes an error code rather than throwing, because an exception leaving the thread
            // would end the whole test program.
            socket.read_some(boost::asio::buffer(hello), ignored);
            socket.close();
        }
    });
    std::jthread holder([&] {
        for (int i = 0; i < 2; ++i) held.push_back(silent.accept());
    });

    auto app = makeApp();
    auto params = paramsFor(closing.local_endpoint().port());
    ASSERT_TRUE(app->connection().Connect(params).ok());
    EXPECT_TRUE(logged("TLS handshake failed: connection closed unexpectedly (EOF)."));
    ASSERT_TRUE(app->connection().Disconnect().ok());

    const auto start = std::chrono::steady_clock::now();
    params = paramsFor(silent.local_endpoint().port());
    ASSERT_TRUE(app->connection().Connect(params).ok());
    // The bound is the 10 s handshake timeout plus 5 s of room for the rest of Connect.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);  // the test's own bound, not a speed check
    EXPECT_TRUE(logged("TLS handshake timed out after 10 seconds."));
    // The advice must name the port really used, here the one the system picked for the silent
    // listener.
    EXPECT_TRUE(logged(fmt::format("2. Wrong port - You're using port {}, standard Reality uses 443",
                                   silent.local_endpoint().port())));
    ASSERT_TRUE(app->connection().Disconnect().ok());
}

}  // namespace
}  // namespace fernway::app
