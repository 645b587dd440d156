// Where a local request goes, decided once from the server's own address, the routing engine's
// answer and the bypass list; and the engine's texts turned into routes.
#include "client/route_decision.h"

#include <gtest/gtest.h>

namespace fernway::client {
namespace {

// The match is exact and case-sensitive: "Direct" is not "direct". An empty or unknown text falls
// back to the tunnel, with a reason that sets it apart from an explicit "proxy".
TEST(RouteDecision, TheEnginesTextsBecomeRoutes) {
    const std::pair<const char*, RouteDecision> cases[] = {
        {"direct", {Route::direct, RouteReason::ruleDirect}},
        {"block", {Route::block, RouteReason::ruleBlock}},
        {"proxy", {Route::tunnel, RouteReason::ruleProxy}},
        {"", {Route::tunnel, RouteReason::byDefault}},
        {"Direct", {Route::tunnel, RouteReason::byDefault}},
        {"some-outbound", {Route::tunnel, RouteReason::byDefault}},
    };
    for (const auto& [text, decision] : cases) EXPECT_EQ(fromOutbound(text), decision) << text;
}

// The port and the brackets are dropped, and an IPv6 address is brought to its short form. A bare
// "0:0:0:0:0:0:0:1" must be taken as a whole address, not split at its last colon into a host and
// a port.
TEST(RouteDecision, TheServerHostIsTakenFromTheServerAddress) {
    EXPECT_EQ(tunnelServerHost("vpn.example:443"), "vpn.example");
    EXPECT_EQ(tunnelServerHost("[::1]:443"), "::1");
    EXPECT_EQ(tunnelServerHost("0:0:0:0:0:0:0:1"), "::1");
    EXPECT_EQ(tunnelServerHost("vpn.example"), "vpn.example");
}

// Holds copies, because the log callback is handed views.
struct Entry {
    std::string type, message;
};

TEST(RouteDecision, EachRequestIsDecidedOnceInOrder) {
    struct Case {
        const char* name;
        const char* mode;
        const char* host;
        const char* serverHost;
        std::vector<std::string> bypass;
        std::optional<RoutingRule> rule;
        RouteDecision expected;
        // Whether the routing engine is consulted, which the test reads from the second log entry.
        bool engineAsked;
    };
    const RoutingRule blockAds{"ads", "domain", "ads.example", "block", 100, ""};
    const Case cases[] = {
        {"the server by name, whatever the mode",
         "direct",
         "vpn.example",
         "vpn.example",
         {},
         {},
         {Route::tunnel, RouteReason::tunnelServerHost},
         false},
        {"the server by address in another form",
         "direct",
         "0:0:0:0:0:0:0:1",
         "::1",
         {},
         {},
         {Route::tunnel, RouteReason::tunnelServerIP},
         false},
        {"global mode", "global", "www.example", "vpn.example", {}, {}, {Route::tunnel, RouteReason::ruleProxy}, true},
        {"direct mode", "direct", "www.example", "vpn.example", {}, {}, {Route::direct, RouteReason::ruleDirect}, true},
        {"a block rule",
         "smart",
         "ads.example",
         "vpn.example",
         {},
         blockAds,
         {Route::block, RouteReason::ruleBlock},
         true},
        {"tunnelled, then on the bypass list",
         "global",
         "www.example",
         "vpn.example",
         {"example"},
         {},
         {Route::direct, RouteReason::bypassList},
         true},
        {"the server on the bypass list",
         "global",
         "vpn.example",
         "vpn.example",
         {"vpn.example"},
         {},
         {Route::direct, RouteReason::bypassList},
         false},
        {"direct by the rules, on the bypass list too",
         "direct",
         "www.example",
         "vpn.example",
         {"example"},
         {},
         {Route::direct, RouteReason::ruleDirect},
         true},
        {"blocked, on the bypass list too",
         "smart",
         "ads.example",
         "vpn.example",
         {"example"},
         blockAds,
         {Route::block, RouteReason::ruleBlock},
         true},
        {"no server host", "global", "www.example", "", {}, {}, {Route::tunnel, RouteReason::ruleProxy}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine, the list and the log are new for each case, so no mode, rule or entry
        // carries over to the next.
        RoutingEngine engine;
        ASSERT_TRUE(engine.SetMode(c.mode).ok());
        if (c.rule) engine.AddRule(*c.rule);
        BypassList bypass;
        bypass.Set(c.bypass);
        ConnectionLogSink log;
        std::vector<Entry> entries;
        log.set([&](std::string_view type, std::string_view message, std::string_view dest, std::int64_t,
                    std::int64_t) {
            // The log names the destination as given in the request's second field, not the bare
            // host that the decision is made on.
            EXPECT_EQ(dest, "host:1");
            entries.push_back({std::string(type), std::string(message)});
        });
        EXPECT_EQ(decideRoute({c.host, "host:1", c.serverHost}, engine, bypass, log), c.expected);
        // Stops here if entries are missing, since the next checks index the first two.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[0].message, fmt::format("Проверка маршрутизации для: {} (сервер: {})", c.host, c.serverHost));
        // Compares two truth values, so it works both ways: where the engine must not be asked,
        // finding its message in second place fails the case.
        EXPECT_EQ(entries[1].message == fmt::format("Определение маршрута для: {}", c.host), c.engineAsked)
            << entries[1].message;
    }
}

}  // namespace
}  // namespace fernway::client
