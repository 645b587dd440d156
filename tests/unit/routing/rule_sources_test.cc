/*
 * Checks what feeds the routing engine besides single added rules: GFWList text, geosite and geoip
 * lists and subscriptions, along with route metrics, rule export and import, and the adaptive
 * routing flag. parseGFWList is tested alone and then through LoadGFWList, whose rules join the
 * stored list and steer Resolve. Expected sizes and indices rest on the 13 rules a new engine
 * already holds, so a change to that table shifts them. The tests build their own engines, so no
 * state passes from one to the next.
 */
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/routing/gfwlist.h"
#include "client/routing/routing_engine.h"
#include "support/log_capture.h"

namespace fernway::client {
namespace {

using test::LogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;

std::optional<base::IPBytes> ip(const char* text) { return base::parseIP(text).value(); }

// The form an imported rule must have. The number n counts the rules made, not the lines read, and
// priority 50 decides where the rule sorts in the stored list.
RoutingRule gfw(int n, std::string match, std::string action) {
    return {"gfwlist-" + std::to_string(n), "domain", std::move(match), std::move(action), 50, "GFWList rule"};
}

TEST(GFWList, LinesAndWhatTheyBecome) {
    struct Case {
        const char* text;
        std::vector<RoutingRule> want;
    };
    // "@@" makes a line a direct rule, and the anchors "||" and "|" are stripped. In the first
    // case the comment, the header and the dotless "nodot" use up no number, so d.example gets 3
    // although it is the seventh line.
    const Case cases[] = {
        {"!comment\n[AutoProxy 0.2.9]\n||a.example\n@@||b.example\n|c.example\nnodot\nd.example",
         {gfw(0, "a.example", "proxy"), gfw(1, "b.example", "direct"), gfw(2, "c.example", "proxy"),
          gfw(3, "d.example", "proxy")}},
        {"", {}},
        {"\n\n   \n! only comments\n[Header]", {}},
        {"  ||spaced.example  \r\n", {gfw(0, "spaced.example", "proxy")}},
        // Anchored lines need no dot; bare ones do, also after "@@".
        {"|nodot\n||intranet\n@@nodot\n@@|x",
         {gfw(0, "nodot", "proxy"), gfw(1, "intranet", "proxy"), gfw(2, "x", "direct")}},
        // Nothing left after the anchor: skipped, and the counter does not move.
        {"||\n|\n@@||\n@@\ne.example", {gfw(0, "e.example", "proxy")}},
        // URLs and patterns are taken as they are, and never match a host name.
        {"|http://f.example/path\n/^https?:\\/\\/g\\.example/",
         {gfw(0, "http://f.example/path", "proxy"), gfw(1, "/^https?:\\/\\/g\\.example/", "proxy")}},
    };
    for (const Case& c : cases) EXPECT_EQ(parseGFWList(c.text), c.want) << c.text;
}

TEST(GFWList, ImportAddsToTheStoredListAndRoutes) {
    RoutingEngine engine;
    LogCapture log;
    ASSERT_TRUE(engine.LoadGFWList("||blocked.example\n@@||ok.blocked.example\n|http://x.example/a").ok());
    EXPECT_THAT(log.lines(), Contains("[Routing] Loaded 3 rules from GFWList"));
    const auto rules = engine.GetRules();
    // The 13 built-in rules plus the 3 imported ones, which puts the first import at index 13.
    ASSERT_EQ(rules.size(), 16u);
    EXPECT_EQ(rules[13], gfw(0, "blocked.example", "proxy"));
    EXPECT_EQ(engine.Resolve("www.blocked.example", std::nullopt), "proxy");
    EXPECT_EQ(engine.Resolve("ok.blocked.example", std::nullopt), "direct");  // exact beats the suffix
    EXPECT_EQ(engine.Resolve("x.example", std::nullopt), "proxy");            // by default, not by the URL rule

    // A second import numbers from 0 again; removing an ID takes the first of the repeats.
    ASSERT_TRUE(engine.LoadGFWList("||second.example").ok());
    // At this point gfwlist-0 is stored twice, for blocked.example and for second.example.
    // Dropping the first moves ok.blocked.example up to index 13 and leaves second.example in
    // place.
    engine.RemoveRule("gfwlist-0");
    EXPECT_EQ(engine.GetRules()[13], gfw(1, "ok.blocked.example", "direct"));
    EXPECT_THAT(engine.GetRules(), Contains(gfw(0, "second.example", "proxy")));
}

TEST(GFWList, ImportOrdersTheStoredListByPriority) {
    RoutingEngine engine;
    // Added before the import but with priority 10, this rule must still end up behind the
    // imported one with 50. The list is kept highest priority first, not in order of arrival.
    engine.AddRule({"low", "domain", "low.example", "direct", 10, ""});
    ASSERT_TRUE(engine.LoadGFWList("||g.example").ok());
    const auto rules = engine.GetRules();
    EXPECT_EQ(rules[13].ID, "gfwlist-0");
    EXPECT_EQ(rules[14].ID, "low");
}

// A list of the size real ones have, encoded as they are published: it loads, and the decisions
// follow its lines.
TEST(GFWList, AListOfThousandsOfLines) {
    std::string text = "[AutoProxy 0.2.9]\n! Checksum: none\n";
    // With i from 0 to 4999 this makes 5000 proxy lines, 500 direct lines for the multiples of 10,
    // and 715 URL lines for the multiples of 7 from 0 to 4998. The section comments yield no
    // rules.
    for (int i = 0; i < 5000; ++i) {
        text += fmt::format("||site{}.example\n", i);
        if (i % 10 == 0) text += fmt::format("@@||cdn.site{}.example\n! section {}\n", i, i);
        if (i % 7 == 0) text += fmt::format("|http://path{}.example/index.html\n", i);
    }
    RoutingEngine engine;
    ASSERT_TRUE(engine.LoadGFWList(text).ok());
    EXPECT_EQ(engine.GetRules().size(), 13u + 5000 + 500 + 715);
    EXPECT_EQ(engine.Resolve("www.site4999.example", std::nullopt), "proxy");
    // A direct rule names this host exactly, which beats the proxy suffix rule for
    // site4990.example.
    EXPECT_EQ(engine.Resolve("cdn.site4990.example", std::nullopt), "direct");
    EXPECT_EQ(engine.Resolve("img.cdn.site10.example", std::nullopt),
              "proxy");                                               // the shorter suffix wins at equal priority
    EXPECT_EQ(engine.Resolve("example.ru", std::nullopt), "direct");  // the built-in table still applies
}

TEST(GeoLists, SitesAndAddressesLastUntilTheNextRebuild) {
    RoutingEngine engine;
    LogCapture log;
    engine.LoadGeoSite("cn", {"geo.example", ".suffix.example"}, "direct");
    engine.LoadGeoIP("xx", {"203.0.113.0/24", "not-a-cidr", "198.51.100.7/33", "", "2001:db8::/32"}, "block");
    EXPECT_THAT(log.lines(), Contains("[Routing] Loaded geosite category 'cn' with 2 domains (outbound: direct)"));
    EXPECT_THAT(log.lines(), Contains("[Routing] Loaded geoip country 'xx' with 5 CIDR ranges (outbound: block)"));

    struct Lookup {
        const char* domain;
        const char* address;
        const char* want;
    };
    // A null address becomes nullopt, so that row tests the domain alone; an empty domain leaves
    // the decision to the address. Geosite entries cover subdomains with or without a leading dot.
    const Lookup lookups[] = {
        {"geo.example", nullptr, "direct"},
        {"www.geo.example", nullptr, "direct"},
        {"a.suffix.example", nullptr, "direct"},
        {"", "203.0.113.9", "block"},
        {"", "198.51.100.7", "proxy"},
        {"", "2001:db8::1", "block"},
        {"", "10.1.2.3", "direct"},  // the local range has the higher priority
    };
    for (const Lookup& l : lookups)
        EXPECT_EQ(engine.Resolve(l.domain, l.address ? ip(l.address) : std::nullopt), l.want) << l.domain << l.address;

    // Adding a rule triggers the rebuild, and the geo entries are lost because they were never in
    // the stored list. Both lookups fall back to proxy, and the count is the 13 built-in rules
    // plus this one.
    engine.AddRule({"user", "domain", "other.example", "proxy", 60, ""});
    EXPECT_EQ(engine.Resolve("www.geo.example", std::nullopt), "proxy");
    EXPECT_EQ(engine.Resolve("", ip("203.0.113.9")), "proxy");
    EXPECT_EQ(engine.GetRules().size(), 14u);
}

TEST(Subscriptions, AreBookkeptOnly) {
    RoutingEngine engine;
    // Created after the engine, so anything logged during construction stays out of the strict
    // list compared below.
    LogCapture log;
    const auto now = std::chrono::system_clock::now();
    engine.AddSubscription({"s1", "First", "https://lists.example/1", now, std::chrono::hours(1), {}});
    engine.AddSubscription(
        {"s2", "Due", "https://lists.example/2", now - std::chrono::hours(2), std::chrono::hours(1), {}});
    // The ID s1 is already known, so this replaces the entry in its place and logs nothing. That
    // is why only two "Added" lines are expected.
    engine.AddSubscription({"s1",
                            "First renamed",
                            "https://lists.example/1",
                            now,
                            std::chrono::hours(1),
                            {{"r", "domain", "sub.example", "block", 99, ""}}});
    // s1 was updated just now and has an interval of one hour, so it is not due. s2 was last
    // updated two hours ago with the same interval, so it alone is logged and gets a new
    // LastUpdate.
    ASSERT_TRUE(engine.UpdateSubscriptions().ok());
    EXPECT_THAT(log.lines(), ElementsAre("[Routing] Added subscription: First", "[Routing] Added subscription: Due",
                                         "[Routing] Updating subscription: Due"));
    const auto subscriptions = engine.GetSubscriptions();
    ASSERT_EQ(subscriptions.size(), 2u);
    EXPECT_EQ(subscriptions[0].Name, "First renamed");
    EXPECT_GE(subscriptions[1].LastUpdate, now);
    EXPECT_EQ(engine.Resolve("sub.example", std::nullopt), "proxy");  // subscription rules decide nothing
}

TEST(RouteMetrics, AveragesAndJitterOverTheHistory) {
    using std::chrono::milliseconds, std::chrono::nanoseconds;
    struct Case {
        std::vector<nanoseconds> latencies;
        nanoseconds avg;
        nanoseconds jitter;
    };
    // Jitter is the mean absolute step between neighbouring samples, so their order matters: 10,
    // 30, 20 ms has steps of 20 and 10, which gives 15. For 1, 2, 4 ns the average 7/3 is cut to 2
    // and the jitter 3/2 to 1.
    const Case cases[] = {
        {{milliseconds(10)}, milliseconds(10), nanoseconds(0)},  // one sample: no jitter yet
        {{milliseconds(10), milliseconds(30)}, milliseconds(20), milliseconds(20)},
        {{milliseconds(10), milliseconds(30), milliseconds(20)}, milliseconds(20), milliseconds(15)},
        {{milliseconds(30), milliseconds(10), milliseconds(30)}, nanoseconds(23333333), milliseconds(20)},
        {{nanoseconds(1), nanoseconds(2), nanoseconds(4)}, nanoseconds(2), nanoseconds(1)},  // both truncated
    };
    for (const Case& c : cases) {
        // The cases share one route key, so a common engine would mix their samples in a single
        // history.
        RoutingEngine engine;
        for (const auto latency : c.latencies) engine.UpdateRouteMetrics("vpn:h:1", latency, true, 0);
        const auto metrics = engine.GetRouteMetrics("vpn:h:1");
        ASSERT_TRUE(metrics);
        EXPECT_EQ(metrics->AvgLatency, c.avg) << c.latencies.size();
        EXPECT_EQ(metrics->AvgJitter, c.jitter) << c.latencies.size();
    }
}

TEST(RuleFormats, ExportAndImportDoNotExistYet) {
    RoutingEngine engine;
    // Both calls must answer with an error, not with an empty success that a caller could take for
    // a finished export or import.
    EXPECT_EQ(engine.ExportRules("json").error().text(), "export not yet implemented");
    EXPECT_EQ(engine.ImportRules("[]", "json").error().text(), "import not yet implemented");
}

TEST(AdaptiveRouting, TheFlagFollowsTheSwitches) {
    RoutingEngine engine;
    EXPECT_FALSE(engine.adaptiveRoutingEnabled());
    engine.EnableAdaptiveRouting();
    EXPECT_TRUE(engine.adaptiveRoutingEnabled());
    ASSERT_TRUE(engine.SetMode("global").ok());
    EXPECT_TRUE(engine.adaptiveRoutingEnabled());  // a mode change leaves it
    // Mode and flag are independent in this direction too: switching the flag off leaves the mode
    // at global.
    engine.DisableAdaptiveRouting();
    EXPECT_FALSE(engine.adaptiveRoutingEnabled());
    EXPECT_EQ(engine.GetMode(), "global");
}

}  // namespace
}  // namespace fernway::client
