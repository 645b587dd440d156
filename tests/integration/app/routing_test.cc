// The routing settings through the real application: rules saved while disconnected or while
// connected survive a restart of the application and decide, on the next connect, whether a
// request through the HTTP bridge goes direct, through the tunnel or nowhere.
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "app_fixture.h"
#include "base/file.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

// Runs a real site and a real tunnel server on loopback, and uses the server's log as the evidence
// of which way a request went. startPeers() must come before params(), route() and tunnelled(),
// which need its ports and processes.
class RoutingSettingsTest : public AppTest {
protected:
    void startPeers() {
        sitePort = test::freePort();
        // The temporary stream closes at the end of the statement, so the page is complete before
        // the site starts. "reached" is the word route() looks for in curl's output.
        std::ofstream(siteDir.path() / "page.txt") << "reached\n";
        site.emplace(start({"python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
                            siteDir.path().string(), std::to_string(sitePort)},
                           sitePort, "site.log"));
        serverPort = test::freePort();
        server.emplace(start({FERNWAY_SERVER, "--listen", fmt::format("127.0.0.1:{}", serverPort), "--latency-port",
                              "0", "--user", kUser},
                             serverPort, "server.log"));
    }

    // The server by name: the client never routes requests for the server's own address, and the
    // site shares it.
    json params() const {
        // Holds port 0 until startPeers() has chosen one.
        return {{"address", fmt::format("localhost:{}", serverPort)},
                {"user_id", kUser},
                {"server_name", "www.example.com"},
                {"public_key", kPublicKey},
                {"short_id", "0123456789abcdef"},
                {"fingerprint", "chrome"}};
    }

    // Where one request through the bridge went: "tunnel" when the tunnel server reached the site,
    // "direct" when the page came without it, "block" when it did not come.
    std::string route() {
        // The server's log keeps the lines of earlier requests, so only growth counts: from 1 to 2
        // means "tunnel", while 1 before and after means "direct".
        const std::size_t before = tunnelled();
        // With -sS curl hides its progress but still prints errors, so the output holds either the
        // page or the reason it did not come.
        auto curl = test::ChildProcess::start({"curl", "-sS", "--max-time", "10", "-x", "http://127.0.0.1:8888",
                                               fmt::format("http://127.0.0.1:{}/page.txt", sitePort)},
                                              home.path() / "curl.log");
        EXPECT_TRUE(curl.ok());
        // Waits up to 150 x 100 ms = 15 s, longer than curl's own limit of 10 s, so a stuck
        // request ends by itself before the output is read.
        for (int i = 0; i < 150 && curl->running(); ++i) std::this_thread::sleep_for(100ms);
        // Whatever keeps the page away counts as "block", a bridge that is down included. The
        // tests therefore also expect "tunnel" or "direct" from the same session, which shows that
        // the bridge works.
        if (curl->output().find("reached") == std::string::npos) return "block";
        return tunnelled() > before ? "tunnel" : "direct";
    }

    // Counts the server's log entries that name the site's port. Each search starts one character
    // after the last match, so no match is counted twice.
    std::size_t tunnelled() const {
        const std::string log = server->output();
        const std::string mark = fmt::format("-> 127.0.0.1:{}", sitePort);
        std::size_t count = 0;
        for (auto at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) ++count;
        return count;
    }

    static std::string rule(const char* id, const char* action, int priority) {
        return json({{"id", id},
                     {"type", "ip"},
                     {"match", "127.0.0.1/32"},
                     {"action", action},
                     {"priority", priority},
                     {"description", ""}})
            .dump();
    }

    // Declared before the processes and so destroyed after them: the site serves its page from
    // this directory.
    test::TempDir siteDir;
    uint16_t sitePort = 0;
    uint16_t serverPort = 0;
    // Empty until startPeers(), because the command lines need ports that are only chosen there.
    std::optional<test::ChildProcess> site;
    std::optional<test::ChildProcess> server;
};

TEST_F(RoutingSettingsTest, SavedRulesSurviveARestartAndDecideTheRoute) {
    startPeers();
    {
        auto app = makeApp();
        ASSERT_TRUE(app->routing().AddRoutingRule(rule("loopback", "proxy", 101)).ok());  // kept for the next connect
        ASSERT_TRUE(app->routing().SetRoutingMode("smart").ok());
        ASSERT_TRUE(app->connection().Connect(params()).ok());
        EXPECT_EQ(route(), "tunnel");
        // Set in the middle of the session, and the next request already obeys it without a new
        // connect. Both rules match the site; block with 102 wins over proxy with 101.
        ASSERT_TRUE(app->routing().SetSplitTunnelRule(rule("split", "block", 102)).ok());
        EXPECT_EQ(route(), "block");
        ASSERT_TRUE(app->connection().Disconnect().ok());
    }
    {
        // The first App was destroyed at the end of its block, so this one knows only what the
        // files in the shared home directory hold.
        auto app = makeApp();
        EXPECT_EQ(app->routing().GetRoutingMode(), "smart");
        ASSERT_TRUE(app->connection().Connect(params()).ok());
        // Two, although only "split" was set as a split-tunnel rule: rules live in a session are
        // saved to that list too, so "loopback" is in it, just as the bypass rules are in
        // WhileConnected.
        EXPECT_TRUE(logged("[App] Applied 2 split tunnel rules"));
        EXPECT_EQ(route(), "block");  // the split-tunnel rule comes after the routing rules
        ASSERT_TRUE(app->routing().RemoveSplitTunnelRule("split").ok());
        // The rules come off one by one: with "split" gone the proxy rule of "loopback" decides,
        // so "tunnel"; with that gone too no rule matches and smart mode goes "direct".
        EXPECT_EQ(route(), "tunnel");
        ASSERT_TRUE(app->routing().RemoveRoutingRule("loopback").ok());
        EXPECT_EQ(route(), "direct");
        ASSERT_TRUE(app->connection().Disconnect().ok());
    }
    auto app = makeApp();
    ASSERT_TRUE(app->connection().Connect(params()).ok());
    // Both removals were made during a session; a third App shows that they reached the files and
    // not just the running client.
    EXPECT_EQ(route(), "direct") << "a removed rule stays removed";
    EXPECT_EQ(app->routing().GetRoutingRules(), "[]");
    ASSERT_TRUE(app->connection().Disconnect().ok());
    // Once a session has ended the getter gives the text "null", while an App that has not
    // connected yet gives "[]". Whoever reads the answer must accept both as no rules.
    EXPECT_EQ(app->routing().GetRoutingRules(), "null");
}

// Without a session: what each operation does with the files and what it refuses.
TEST_F(RoutingSettingsTest, WithoutASession) {
    const auto dir = home.path() / ".fernway";
    auto app = makeApp();
    EXPECT_EQ(app->routing().GetRoutingRules(), "[]");
    EXPECT_EQ(app->routing().GetRoutingMode(), "smart");
    ASSERT_TRUE(app->routing().SetRoutingMode("direct").ok());
    // Compared byte for byte: two spaces of indentation and no newline at the end.
    EXPECT_EQ(base::readFile((dir / "routing.json").string()).value(), "{\n  \"mode\": \"direct\"\n}");
    // A second App, alive for this one statement, reads the mode from the file while the first
    // goes on.
    EXPECT_EQ(makeApp()->routing().GetRoutingMode(), "direct");

    ASSERT_TRUE(app->routing().AddRoutingRule(rule("a", "direct", 1)).ok());
    ASSERT_TRUE(app->routing().AddRoutingRule(rule("a", "block", 2)).ok());  // replaced by ID
    ASSERT_TRUE(app->routing().AddRoutingRule(rule("b", "proxy", 3)).ok());
    ASSERT_TRUE(app->routing().RemoveRoutingRule("b").ok());
    // Parsed before comparing, so the order of the keys does not matter. "a" was added as direct
    // with 1 and replaced by block with 2, "b" was added and removed, which leaves one rule.
    EXPECT_EQ(json::parse(app->routing().GetRoutingRules()),
              json::parse(
                  R"([{"id":"a","type":"ip","match":"127.0.0.1/32","action":"block","priority":2,"description":""}])"));
    EXPECT_EQ(app->routing().AddRoutingRule("{").error().text(), "invalid rule JSON: invalid JSON");

    // Without a session a split-tunnel rule goes to its file, beside what the file had.
    std::ofstream(dir / "split_tunnel_rules.json") << R"([{"id":"kept","type":"domain","match":"k.example"}])";
    // The file was written while the App was running, so the setter must read it again instead of
    // relying on a list loaded earlier. The rule "kept" has no action, priority or description and
    // still survives the rewrite.
    ASSERT_TRUE(app->routing().SetSplitTunnelRule(rule("added", "direct", 50)).ok());
    const auto split = app->routing().GetSplitTunnelRules().value();
    ASSERT_EQ(split.size(), 2u);
    // Order matters: what the file had stays in front and the new rule is appended.
    EXPECT_EQ(split[0]["id"], "kept");
    EXPECT_EQ(split[1]["id"], "added");
    EXPECT_EQ(app->routing().SetSplitTunnelRule("[").error().text(), "failed to parse rule JSON: invalid JSON");

    // An unreadable rules file is reported, never replaced by an empty list.
    std::ofstream(dir / "routing_rules.json") << "[{oops";
    EXPECT_EQ(app->routing().AddRoutingRule(rule("c", "direct", 1)).error().text(),
              "failed to parse routing rules: invalid JSON");
    // The bytes are untouched, so a user can still repair the file by hand.
    EXPECT_EQ(base::readFile((dir / "routing_rules.json").string()).value(), "[{oops");
    // The getter reports no error for the broken file, so "[]" does not prove that the file is
    // empty; only the refusal of AddRoutingRule tells.
    EXPECT_EQ(app->routing().GetRoutingRules(), "[]");

    // The refusals come in two wordings, with and without "is", and are compared in full, so each
    // operation has to keep its own.
    const std::pair<const char*, std::string> refused[] = {
        {"LoadGFWList", "VPN client not connected"},
        {"AddCiscoVPNRules", "VPN client not connected"},
        {"RemoveCiscoVPNRules", "VPN client not connected"},
        {"SetBypassList", "VPN client is not connected"},
        {"SetAdaptiveRoutingEnabled", "VPN client is not connected"},
        {"SetSystemProxyMode", "VPN client not connected"},
    };
    // The arguments are well formed, so only the lack of a session can cause the refusal.
    // Operations without an entry here are called with an empty list.
    const std::map<std::string, json> args = {{"LoadGFWList", json::array({"||a.example"})},
                                              {"SetBypassList", json::array({json::array({"a.example"})})},
                                              {"SetAdaptiveRoutingEnabled", json::array({true})},
                                              {"SetSystemProxyMode",
                                               json::array({"global", json::array(), json::array()})}};
    for (const auto& [operation, error] : refused) {
        const auto found = args.find(operation);
        auto answer = app->Call(operation, found == args.end() ? json::array() : found->second);
        ASSERT_FALSE(answer.ok()) << operation;
        EXPECT_EQ(answer.error().text(), error) << operation;
    }
    // The types are checked before the session: a well-formed list got "VPN client is not
    // connected" above. The 1 in the message is the argument's position, counted from one, not the
    // bad element.
    EXPECT_EQ(app->Call("SetBypassList", json::array({json::array({1})})).error().text(),
              "argument 1 must be a list of strings");
    // Getters give empty or off values without a session, where the setters above refuse.
    EXPECT_EQ(app->routing().GetBypassList(), std::vector<std::string>{});
    EXPECT_FALSE(app->routing().GetAdaptiveRoutingStatus());
    EXPECT_EQ(app->routing().GetRouteMetrics(), json::object());
    EXPECT_EQ(app->systemProxy().GetSystemProxyMode(), "disabled");
    EXPECT_EQ(app->systemProxy().GetProxyMode(), "direct");
    // Only the start is compared, as the rest depends on the machine.
    EXPECT_TRUE(app->systemProxy().SetProxyMode("global").error().text().starts_with("failed to list network services: "));
}

TEST_F(RoutingSettingsTest, WhileConnected) {
    startPeers();
    auto app = makeApp();
    ASSERT_TRUE(app->connection().Connect(params()).ok());
    // Connecting did this by itself; the mode is "disabled" in an App without a session.
    EXPECT_EQ(app->systemProxy().GetSystemProxyMode(), "global");

    ASSERT_TRUE(
        app->Call("SetBypassList", json::array({json::array({"one.example", "two.example", "three.example"})})).ok());
    // Called directly, the method takes the list itself; through Call the list sits inside the
    // argument list. The second call replaces the first, so three entries shrink to two and
    // nothing is left of three.example.
    ASSERT_TRUE(app->routing().SetBypassList(json::array({"one.example", "two.example"})).ok());
    EXPECT_EQ(app->routing().GetBypassList(), (std::vector<std::string>{"one.example", "two.example"}));
    const auto rules = json::parse(app->routing().GetRoutingRules());
    ASSERT_EQ(rules.size(), 2u);
    // The number in the ID is the place in the list counted from zero, so the second entry is
    // bypass-1.
    EXPECT_EQ(rules[1], json::parse(R"({"id":"bypass-1","type":"domain","match":"two.example","action":"direct",
                                         "priority":50,"description":"Bypass: two.example"})"));
    EXPECT_EQ(app->routing().GetSplitTunnelRules().value().size(), 2u);  // saved with the bypass rules

    ASSERT_TRUE(app->routing().LoadGFWList("! list\n||gfw.example\n@@||ok.example\nnodot").ok());
    // Four is the two bypass rules plus two from the list. Its "!" line is a comment and "nodot"
    // is no domain with a dot, which leaves gfw.example and the "@@" exception.
    EXPECT_EQ(json::parse(base::readFile((home.path() / ".fernway" / "routing_rules.json").string()).value()).size(),
              4u);

    ASSERT_TRUE(app->routing().AddCiscoVPNRules().ok());
    EXPECT_TRUE(logged("[Cisco] Added 5 Cisco VPN compatibility rules"));
    ASSERT_TRUE(app->routing().RemoveCiscoVPNRules().ok());
    // The count must equal the number added: fewer would leave rules behind, more would take away
    // rules of the user.
    EXPECT_TRUE(logged("[Cisco] Removed 5 Cisco VPN compatibility rules"));

    ASSERT_TRUE(app->routing().SetAdaptiveRoutingEnabled(true).ok());
    EXPECT_TRUE(app->routing().GetAdaptiveRoutingStatus());
    EXPECT_EQ(app->routing().GetRoutingMode(), "smart");  // not saved, not the App's mode
    // Modes are compared with case, so "Global" is refused although "global" is valid.
    EXPECT_EQ(app->routing().SetRoutingMode("Global").error().text(),
              "invalid mode: Global (valid: [global smart direct adaptive])");
    ASSERT_TRUE(app->connection().Disconnect().ok());
}

}  // namespace
}  // namespace fernway::app
