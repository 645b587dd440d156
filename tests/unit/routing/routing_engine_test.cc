/*
 * Drives the routing engine through its public calls: a name, an address or both go in, and the
 * name of an outbound comes out. In the modes that follow the rules, a name is tried as an exact
 * entry, then through the suffix trie, then against keywords, and the address ranges decide only
 * if the name did not; proxy is the default. Adding or removing a rule rebuilds the match tables
 * and drops cached decisions, and SetMode drops them when the mode differs. Several tests also
 * hold the engine to its exact log lines.
 */
#include "client/routing/routing_engine.h"

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace fernway::client {
namespace {

using test::LogCapture;

using ::testing::ElementsAre;

std::optional<base::IPBytes> ip(const char* text) { return base::parseIP(text).value(); }

RoutingRule rule(std::string id, std::string type, std::string match, std::string action, int priority) {
    return {std::move(id), std::move(type), std::move(match), std::move(action), priority, ""};
}

struct Lookup {
    const char* domain;
    const char* address;  // nullptr for none
    const char* want;
};

// Runs the rows in order on one engine, so its cache carries over from row to row: a name asked
// twice gets its first decision again, whatever address comes with the second row. An empty name
// is different, as rows with it and different addresses get different answers.
void expectDecisions(RoutingEngine& engine, std::initializer_list<Lookup> lookups) {
    for (const Lookup& l : lookups)
        EXPECT_EQ(engine.Resolve(l.domain, l.address ? ip(l.address) : std::nullopt), l.want)
            << "domain=" << l.domain << " ip=" << (l.address ? l.address : "-");
}

TEST(RoutingEngine, ConstructionStoresLocalRulesAndMatchesByTheBuiltInTable) {
    // The capture has to exist before the engine, because the constructor writes these lines.
    LogCapture log;
    RoutingEngine engine;
    EXPECT_THAT(log.lines(), ElementsAre("[Routing] Loading default rules...", "[Routing] Loaded 13 default rules",
                                         "[Routing] Loaded 13 rules (domains: 3 exact, 0 keywords, IPs: 7)",
                                         "[Routing] Loaded 41 rules (domains: 25 exact, 3 keywords, IPs: 7)",
                                         "[Routing] ✅ Routing engine initialized successfully"));
    // The two counts belong to two lists: GetRules returns the 13 stored local rules, while the 41
    // rows of the built-in table, loaded second, are what lookups use until a rule change rebuilds
    // the tables from both.
    EXPECT_EQ(engine.GetRules(), localRules());
    EXPECT_EQ(engine.GetRules().size(), 13u);
    EXPECT_EQ(engine.GetRules()[2], (RoutingRule{"local-::1", "domain", "::1", "direct", 100, "Local domain"}));
    EXPECT_EQ(engine.GetRules()[12], (RoutingRule{"local-ip-fc00::/7", "ip", "fc00::/7", "direct", 100, "Local IP range"}));
    EXPECT_EQ(engine.GetMode(), "smart");
    EXPECT_EQ(GetDefaultRules().size(), 41u);
}

TEST(RoutingEngine, BuiltInTableDecisions) {
    RoutingEngine engine;
    expectDecisions(engine, {
                                {"mail.google.com", nullptr, "proxy"},  // through the trie
                                {"www.youtube.com", nullptr, "proxy"},
                                {"example.ru", nullptr, "direct"},
                                {"Shop.Example.RU", nullptr, "direct"},
                                {"portal.example.su", nullptr, "direct"},
                                {"mc.yandex.net", nullptr, "direct"},
                                {"m.vk.com", nullptr, "direct"},
                                {"online.sberbank.com", nullptr, "direct"},
                                {"printer.local", nullptr, "direct"},
                                {"localhost", nullptr, "direct"},
                                {"ad.doubleclick.net", nullptr, "block"},
                                {"www.google-analytics.com", nullptr, "block"},
                                {"adservice.google", nullptr, "block"},
                                {"cdn.myadvertising.example", nullptr, "block"},  // keyword
                                {"x.adsystem.org", nullptr, "block"},
                                {"example.org", nullptr, "proxy"},  // default
                                {"", "10.20.30.40", "direct"},
                                {"", "192.168.1.1", "direct"},
                                {"", "172.20.0.1", "direct"},
                                {"", "172.32.0.1", "proxy"},
                                {"", "8.8.8.8", "proxy"},
                                {"", "fd00::1", "direct"},
                                {"", "2001:db8::1", "proxy"},
                                {"", "::ffff:10.0.0.1", "direct"},
                                {"unlisted.example", "10.0.0.1", "direct"},  // the IP decides when the name does not
                                {"example.ru", "8.8.8.4", "direct"},
                                {"", nullptr, "proxy"},
                            });
}

TEST(RoutingEngine, TriePrioritiesThroughStoredRules) {
    struct Case {
        int longerPriority;
        const char* want;
    };
    // The longer rule is tried at, above and below the 60 of its parent. x.a.example.com has no
    // exact entry, so it goes down the trie, where 59 and 60 lose to example.com and 61 wins. The
    // rule for b.example.com at 99 touches neither c.example.com nor the parent.
    for (const Case c : {Case{60, "direct"}, Case{61, "block"}, Case{59, "direct"}}) {
        RoutingEngine engine;
        engine.AddRule(rule("u1", "domain", "example.com", "direct", 60));
        engine.AddRule(rule("u2", "domain", "a.example.com", "block", c.longerPriority));
        engine.AddRule(rule("u3", "domain", "b.example.com", "block", 99));
        expectDecisions(engine, {{"x.a.example.com", nullptr, c.want},
                                 {"c.example.com", nullptr, "direct"},
                                 {"example.com", nullptr, "direct"},
                                 {"b.example.com", nullptr, "block"}});
    }
}

TEST(RoutingEngine, ExactDomainsComeBeforeTheTrieAndKeywords) {
    RoutingEngine engine;
    // LoadRules matches by this list alone, without the built-in table. youtube.net holds both
    // tube and you, and gets block because tube was listed first; yourself.net holds only you. For
    // stream the second rule takes over the value, so livestream.tv gets custom-outbound.
    engine.LoadRules({
        rule("k1", "keyword", "tube", "block", 1),
        rule("k2", "keyword", "you", "direct", 1),
        rule("d1", "domain", "youtube.com", "proxy", 1),
        rule("d2", "domain", "Mixed.Case.org", "direct", 1),
        rule("k3", "keyword", "stream", "block", 1),
        rule("k3b", "keyword", "stream", "custom-outbound", 1),  // a later keyword overwrites
        rule("k4", "keyword", "Upper", "block", 1),              // kept as written: never matches lower-case names
    });
    expectDecisions(engine, {
                                {"www.youtube.com", nullptr, "proxy"},        // trie beats keywords
                                {"mytube.net", nullptr, "block"},             // keyword anywhere in the name
                                {"youtube.net", nullptr, "block"},            // first keyword in insertion order
                                {"yourself.net", nullptr, "direct"},
                                {"livestream.tv", nullptr, "custom-outbound"},  // unknown actions come back as they are
                                {"upper.example", nullptr, "proxy"},
                                {"mixed.case.org", nullptr, "direct"},        // via the trie, which folds case
                            });
}

TEST(RoutingEngine, IpRangesTriedInPriorityOrder) {
    RoutingEngine engine;
    engine.LoadRules({
        rule("v6-wide", "ip", "2001:db8::/32", "wide", 5),
        rule("v6-narrow", "ip", "2001:db8:1::/48", "narrow", 6),
        rule("v4-wide", "ip", "10.0.0.0/8", "wide", 5),
        rule("v4-high", "geoip", "10.9.0.0/16", "high", 50),
        rule("v4-low", "ip", "10.8.0.0/16", "low", 4),
    });
    expectDecisions(engine, {
                                {"", "10.9.1.1", "high"},
                                {"", "10.8.1.1", "wide"},
                                {"", "10.1.0.1", "wide"},
                                {"", "2001:db8:1::5", "narrow"},
                                {"", "2001:db8:2::5", "wide"},
                                {"", "2001:db9::1", "proxy"},
                                {"", "::ffff:10.9.0.1", "high"},
                                {"", "11.0.0.1", "proxy"},
                            });
}

// Equal priorities keep no fixed order: swapping "c" to the front moves "a" behind "b", so "b"
// wins for addresses both hold although "a" came first.
TEST(RoutingEngine, EqualPriorityRangesFollowTheExchangeScheme) {
    RoutingEngine engine;
    engine.LoadRules({rule("a", "ip", "10.0.0.0/8", "a", 1), rule("b", "ip", "10.0.0.0/16", "b", 1),
                      rule("c", "ip", "192.168.0.0/16", "c", 2)});
    expectDecisions(engine, {{"", "10.0.1.1", "b"}, {"", "10.1.0.1", "a"}, {"", "192.168.5.5", "c"}});
}

TEST(RoutingEngine, MalformedRulesAreKeptButNeverMatch) {
    RoutingEngine engine;
    // Priority 999 would show if one of these took effect. A bad CIDR, an unknown type and a type
    // in capitals are stored like good rules but decide nothing.
    const std::vector<RoutingRule> bad = {
        rule("bad-cidr", "ip", "10.0.0.0/33", "block", 999),
        rule("bad-cidr-text", "geoip", "not-a-cidr", "block", 999),
        rule("unknown-type", "process", "firefox", "block", 999),
        rule("case-sensitive-type", "DOMAIN", "example.org", "block", 999),
    };
    for (const auto& r : bad) engine.AddRule(r);
    engine.AddRule(rule("good", "ip", "203.0.113.0/24", "block", 1));
    const auto stored = engine.GetRules();
    ASSERT_EQ(stored.size(), 13u + bad.size() + 1);
    EXPECT_TRUE(std::equal(bad.begin(), bad.end(), stored.begin() + 13));
    expectDecisions(engine, {{"", "10.0.0.1", "direct"},
                             {"firefox", nullptr, "proxy"},
                             {"example.org", nullptr, "proxy"},
                             {"", "203.0.113.9", "block"}});
}

TEST(RoutingEngine, BuiltInTableKeepsApplyingUnderTheUsersRules) {
    RoutingEngine engine;
    engine.AddRule(rule("user-1", "domain", "example.net", "block", 10));
    engine.AddRule(rule("user-2", "domain", "vk.com", "proxy", 10));  // same domain: the later rule replaces the table's
    engine.AddRule(rule("user-3", "domain", "shop.example.ru", "proxy", 90));  // not above ".ru" at equal priority
    engine.AddRule(rule("user-4", "domain", "bank.example.ru", "proxy", 91));
    expectDecisions(engine, {{"example.ru", nullptr, "direct"},
                             {"ad.doubleclick.net", nullptr, "block"},
                             {"www.example.net", nullptr, "block"},
                             {"vk.com", nullptr, "proxy"},
                             {"m.vk.com", nullptr, "proxy"},
                             {"shop.example.ru", nullptr, "proxy"},  // the exact entry comes first
                             {"www.shop.example.ru", nullptr, "direct"},
                             {"www.bank.example.ru", nullptr, "proxy"},
                             {"", "10.0.0.1", "direct"}});
    engine.RemoveRule("user-1");
    expectDecisions(engine, {{"www.example.net", nullptr, "proxy"}, {"example.ru", nullptr, "direct"}});
}

TEST(RoutingEngine, AddReplacesByIdAndRemoveTakesTheFirst) {
    RoutingEngine engine;
    LogCapture log;
    engine.AddRule(rule("dup", "domain", "one.example", "block", 1));
    engine.AddRule(rule("other", "domain", "two.example", "block", 1));
    // The same ID with another type: the new rule takes the old one's place at index 13 rather
    // than going to the end, and one.example is no longer listed after the rebuild.
    engine.AddRule(rule("dup", "keyword", "three", "direct", 2));
    auto stored = engine.GetRules();
    ASSERT_EQ(stored.size(), 15u);
    EXPECT_EQ(stored[13], rule("dup", "keyword", "three", "direct", 2));
    EXPECT_EQ(stored[14].ID, "other");
    expectDecisions(engine, {{"one.example", nullptr, "proxy"}, {"x.three.org", nullptr, "direct"}});

    // Removing an unknown ID changes nothing and writes no line, so the log shows one removal for
    // two calls.
    engine.RemoveRule("no-such-rule");
    engine.RemoveRule("dup");
    EXPECT_EQ(engine.GetRules().size(), 14u);
    // The first rule gives 41 + 13 + 1 = 55 rows, the second 56. Ranges add up as 7 + 7 = 14, but
    // a name in both lists counts once: 25 and 3 make 27, and one.example brings 28. Turning dup
    // into a keyword rule moves one from the names to the keywords, and that replacement writes no
    // Added line.
    const auto lines = log.lines();
    // The built-in table (41 rows) and the stored list take part in every rebuild.
    EXPECT_THAT(lines, ElementsAre("[Routing] Added rule: dup (domain -> block)",
                                   "[Routing] Loaded 55 rules (domains: 28 exact, 3 keywords, IPs: 14)",
                                   "[Routing] Added rule: other (domain -> block)",
                                   "[Routing] Loaded 56 rules (domains: 29 exact, 3 keywords, IPs: 14)",
                                   "[Routing] Loaded 56 rules (domains: 28 exact, 4 keywords, IPs: 14)",
                                   "[Routing] Removed rule: dup",
                                   "[Routing] Loaded 55 rules (domains: 28 exact, 3 keywords, IPs: 14)"));
}

TEST(RoutingEngine, AddingInBulkMatchesAddingOneByOne) {
    const std::vector<RoutingRule> saved = {
        rule("s1", "domain", "example.net", "block", 10), rule("s2", "ip", "203.0.113.0/24", "direct", 5),
        rule("s1", "keyword", "tracker", "block", 20),  // a repeated ID replaces the earlier rule
        rule("s3", "domain", "example.ru", "proxy", 95), rule("s4", "ip", "bad", "block", 1)};
    RoutingEngine oneByOne;
    for (const auto& r : saved) oneByOne.AddRule(r);
    RoutingEngine bulk;
    LogCapture log;
    // Bulk adding applies the same replacement by ID but rebuilds once, at the end. Four of the
    // five rules remain, so 41 + 13 + 4 = 58 rows; s1 is now the fourth keyword, s3 the 28th name
    // and s2 the 15th range, while s4 is stored and counted as a row but not as a range.
    bulk.addRules(saved);
    EXPECT_EQ(bulk.GetRules(), oneByOne.GetRules());
    for (const char* name : {"example.net", "x.tracker.org", "shop.example.ru", "example.org"})
        EXPECT_EQ(bulk.Resolve(name, std::nullopt), oneByOne.Resolve(name, std::nullopt)) << name;
    EXPECT_EQ(bulk.Resolve("", ip("203.0.113.7")), "direct");
    EXPECT_THAT(log.lines(), ElementsAre("[Routing] Added rule: s1 (domain -> block)", "[Routing] Added rule: s2 (ip -> direct)",
                                         "[Routing] Added rule: s3 (domain -> proxy)", "[Routing] Added rule: s4 (ip -> block)",
                                         "[Routing] Loaded 58 rules (domains: 28 exact, 4 keywords, IPs: 15)"));
}

TEST(RoutingEngine, ModesAndTheDecisionCache) {
    RoutingEngine engine;
    LogCapture log;
    // The cache key is the name alone, so a name first seen with a local IP stays "direct": that
    // is how a cached decision shows.
    EXPECT_EQ(engine.Resolve("cached.example", ip("10.0.0.1")), "direct");
    EXPECT_EQ(engine.Resolve("cached.example", std::nullopt), "direct");

    EXPECT_TRUE(engine.SetMode("smart").ok());
    EXPECT_EQ(engine.Resolve("cached.example", std::nullopt), "direct") << "same mode keeps the cache";

    // Mode names are matched as written, so capitals are refused. A refused call changes neither
    // the mode nor the cache and leaves no line in the log checked below.
    const auto invalid = engine.SetMode("GLOBAL");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().text(), "invalid mode: GLOBAL (valid: [global smart direct adaptive])");
    EXPECT_EQ(engine.GetMode(), "smart");
    EXPECT_EQ(engine.Resolve("cached.example", std::nullopt), "direct") << "a refused mode keeps the cache";

    ASSERT_TRUE(engine.SetMode("global").ok());
    expectDecisions(engine, {{"cached.example", nullptr, "proxy"},
                             {"localhost", nullptr, "proxy"},
                             {"example.ru", nullptr, "proxy"},
                             {"", "192.168.0.1", "proxy"}});
    ASSERT_TRUE(engine.SetMode("direct").ok());
    expectDecisions(engine, {{"ad.doubleclick.net", nullptr, "direct"}, {"example.org", nullptr, "direct"}});
    ASSERT_TRUE(engine.SetMode("adaptive").ok());
    // The switch to global dropped the cached direct, so cached.example now gets the default.
    // Adaptive follows the rules, as the block shows.
    expectDecisions(engine, {{"cached.example", nullptr, "proxy"}, {"ad.doubleclick.net", nullptr, "block"}});

    EXPECT_THAT(log.lines(), ElementsAre("[Routing] Mode set to: smart", "[Routing] Mode changed from smart to global, cache cleared",
                                         "[Routing] Mode changed from global to direct, cache cleared",
                                         "[Routing] Mode changed from direct to adaptive, cache cleared"));
}

TEST(RoutingEngine, RebuildClearsTheCache) {
    RoutingEngine engine;
    EXPECT_EQ(engine.Resolve("cached.example", ip("10.0.0.1")), "direct");
    engine.AddRule(rule("u", "keyword", "nothing-matches-this", "block", 1));
    EXPECT_EQ(engine.Resolve("cached.example", std::nullopt), "proxy");
}

TEST(RoutingEngine, AdaptiveSwitches) {
    RoutingEngine engine;
    LogCapture log;
    EXPECT_EQ(engine.Resolve("cached.example", ip("10.0.0.1")), "direct");
    engine.EnableAdaptiveRouting();
    EXPECT_EQ(engine.GetMode(), "adaptive");
    EXPECT_EQ(engine.Resolve("cached.example", std::nullopt), "direct") << "switches keep the cache";
    engine.DisableAdaptiveRouting();
    EXPECT_EQ(engine.GetMode(), "smart");
    ASSERT_TRUE(engine.SetMode("global").ok());
    // Disabling turns adaptive back to smart and leaves global as it is, though the log line is
    // written in both cases.
    engine.DisableAdaptiveRouting();
    EXPECT_EQ(engine.GetMode(), "global");
    EXPECT_THAT(log.lines(), ElementsAre("[Routing] Adaptive routing enabled", "[Routing] Adaptive routing disabled",
                                         "[Routing] Mode changed from smart to global, cache cleared",
                                         "[Routing] Adaptive routing disabled"));
}

TEST(RoutingEngine, ShouldRouteThroughVPN) {
    RoutingEngine engine;
    engine.AddRule(rule("odd", "domain", "odd.example", "some-outbound", 1));
    struct Case {
        const char* host;
        bool want;
    };
    // The answer is only whether the traffic belongs in the tunnel: direct and block both give
    // false, while proxy and a name such as some-outbound give true.
    for (const Case c : {Case{"10.1.1.1", false}, Case{"8.8.8.8", true}, Case{"::1", true}, Case{"fd00::2", false},
                         Case{"example.ru", false}, Case{"ad.doubleclick.net", false}, Case{"google.com", true},
                         Case{"odd.example", true}, Case{"example.org", true}})
        EXPECT_EQ(engine.ShouldRouteThroughVPN(c.host, 443, "tcp"), c.want) << c.host;
}

TEST(RoutingEngine, BoundedCacheGivesTheSameDecisions) {
    RoutingEngine bounded(32);
    RoutingEngine unbounded;
    std::vector<std::string> names;
    // There are 100 names for each of five suffixes. At most 32 fit the small cache, so the later
    // rounds make it work out names again that it has had to drop.
    for (int i = 0; i < 500; ++i) {
        const char* suffixes[] = {".ru", ".example", ".doubleclick.net", ".advertising.org", ".google.com"};
        names.push_back("host" + std::to_string(i) + suffixes[i % 5]);
    }
    for (int round = 0; round < 3; ++round)
        for (const auto& name : names) ASSERT_EQ(bounded.Resolve(name, std::nullopt), unbounded.Resolve(name, std::nullopt)) << name;
}

// Lookups race with rule and mode changes; once the changes stop, no decision of the old rules
// may be left in the cache.
TEST(RoutingEngine, NoStaleDecisionAfterConcurrentChanges) {
    RoutingEngine engine;
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!stop) {
                (void)engine.Resolve("www.flip.example", std::nullopt);
                (void)engine.ShouldRouteThroughVPN("10.0.0.1", 80, "tcp");
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Even steps set direct and odd ones block under the same ID, so the rule is replaced and
        // the tables are rebuilt 200 times while the readers fill the cache.
        engine.AddRule(rule("flip", "domain", "flip.example", i % 2 ? "block" : "direct", 1));
        if (i % 50 == 0) {
            ASSERT_TRUE(engine.SetMode(i % 100 ? "smart" : "adaptive").ok());
        }
    }
    engine.AddRule(rule("flip", "domain", "flip.example", "block", 1));
    // Gives a lookup that began under the old rules time to finish and try to store its decision,
    // which is the case this test is after.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(engine.Resolve("www.flip.example", std::nullopt), "block");
    stop = true;
    for (auto& t : readers) t.join();
    // Asked again after the join, when no reader is left to write to the cache.
    EXPECT_EQ(engine.Resolve("www.flip.example", std::nullopt), "block");
}

TEST(RoutingEngine, RouteMetrics) {
    RoutingEngine engine;
    using std::chrono::milliseconds;
    engine.UpdateRouteMetrics("vpn:a:1", milliseconds(10), true, 10);
    // The failed request's 30 ms still counts: the mean of 10 and 30 is 20, and their difference,
    // the jitter, is 20. Bandwidth is smoothed with 0.7 of the old value and 0.3 of the new, 7 + 6
    // = 13, where the first sample was taken as it was.
    engine.UpdateRouteMetrics("vpn:a:1", milliseconds(30), false, 20);
    auto a = engine.GetRouteMetrics("vpn:a:1");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->DestAddr, "vpn:a:1");
    EXPECT_EQ(a->AvgLatency, milliseconds(20));
    EXPECT_EQ(a->AvgJitter, milliseconds(20));
    EXPECT_DOUBLE_EQ(a->AvgBandwidth, 13);
    EXPECT_EQ(a->TotalRequests, 2u);
    EXPECT_EQ(a->SuccessRequests, 1u);
    EXPECT_EQ(a->FailedRequests, 1u);
    EXPECT_DOUBLE_EQ(a->PacketLoss, 50);

    // 101 samples overflow a history of 100, so the 1 ms one is dropped and 2 to 101 remain. Their
    // mean is 103 / 2 = 51.5 ms, or 51500 microseconds, and neighbours differ by 1 ms.
    for (int i = 1; i <= 101; ++i) engine.UpdateRouteMetrics("vpn:b:2", milliseconds(i), true, 0);
    auto b = engine.GetRouteMetrics("vpn:b:2");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->latencyHistory.size(), 100u);
    EXPECT_EQ(b->latencyHistory.front(), milliseconds(2));
    EXPECT_EQ(b->AvgLatency, std::chrono::microseconds(51500));
    EXPECT_EQ(b->AvgJitter, milliseconds(1));
    EXPECT_EQ(b->AvgBandwidth, 0) << "zero bandwidth is not a sample";

    EXPECT_FALSE(engine.GetRouteMetrics("vpn:none:3"));
    // Two, because asking for the unknown address above adds no entry.
    EXPECT_EQ(engine.GetAllRouteMetrics().size(), 2u);
}

}  // namespace
}  // namespace fernway::client
