// Decides for every accepted connection whether it goes through the tunnel ("proxy"), straight to
// the destination ("direct") or nowhere ("block").
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/ip.h"
#include "client/routing/builtin_rules.h"
#include "client/routing/decision_cache.h"
#include "client/routing/route_metrics.h"
#include "client/routing/routing_rule.h"
#include "client/routing/rule_index.h"
#include "client/routing/subscription.h"

namespace fernway::client {

// Lock order: the App's lock, then `mu`, then a RouteMetrics record's lock. The decision cache
// has its own locks and is never held across `mu`.
class RoutingEngine {
public:
    // Mode "smart", the thirteen local rules stored, matching by the built-in table.
    explicit RoutingEngine(std::size_t decisionCacheCapacity = DecisionCache::kDefaultCapacity);
    RoutingEngine(const RoutingEngine&) = delete;
    RoutingEngine& operator=(const RoutingEngine&) = delete;

    // Matches by `rules` alone until the next change of the stored list; GetRules is unchanged.
    void LoadRules(const std::vector<RoutingRule>& rules);
    // Replaces every field of the stored rule with the same ID, or appends the rule.
    void AddRule(const RoutingRule& rule);
    // AddRule for each rule in order with one rebuild at the end: the same stored list and
    // decisions, for a connect that re-adds thousands of saved rules (a rebuild of 10 000 rules
    // takes milliseconds).
    void addRules(const std::vector<RoutingRule>& rules);
    // Removes the first stored rule with this ID; an unknown ID changes nothing.
    void RemoveRule(std::string_view id);
    std::vector<RoutingRule> GetRules() const;

    // The outbound for a destination given by name, by IP, or both (either may be empty).
    std::string Resolve(std::string_view domain, const std::optional<base::IPBytes>& ip);
    // False for "direct" and "block"; port and network do not take part.
    bool ShouldRouteThroughVPN(std::string_view host, std::uint16_t port, std::string_view network);

    // "global", "smart", "direct" or "adaptive"; a change of mode forgets every cached decision.
    // Fails for anything but the four modes, with the text SetMode gives.
    static base::Status CheckMode(std::string_view mode);
    base::Status SetMode(std::string_view mode);
    std::string GetMode() const;
    void EnableAdaptiveRouting();
    void DisableAdaptiveRouting();

    // One finished connection to `destination` ("vpn:host:port"), as the relay reports it.
    void UpdateRouteMetrics(const std::string& destination, std::chrono::nanoseconds latency, bool success, double bandwidth);
    std::shared_ptr<RouteMetrics> GetRouteMetrics(const std::string& destination) const;
    std::map<std::string, std::shared_ptr<RouteMetrics>> GetAllRouteMetrics() const;
    bool adaptiveRoutingEnabled() const;

    // Appends the list's rules to the stored list, reorders it by priority and rebuilds; the IDs
    // restart at "gfwlist-0" on every call, so a second import repeats them.
    base::Status LoadGFWList(std::string_view text);
    // Entries beside the stored list, with priority 50, until the next rebuild; the decision
    // cache is kept, so destinations already decided keep their decision until then.
    void LoadGeoSite(std::string_view category, const std::vector<std::string>& domains, std::string_view outbound);
    // CIDR texts that do not parse are skipped.
    void LoadGeoIP(std::string_view country, const std::vector<std::string>& cidrs, std::string_view outbound);

    // Subscriptions are bookkept only: nothing is fetched and their rules decide nothing.
    void AddSubscription(SubscriptionList subscription);
    base::Status UpdateSubscriptions();
    std::vector<SubscriptionList> GetSubscriptions() const;

    base::Result<std::string> ExportRules(std::string_view format) const;
    base::Status ImportRules(std::string_view data, std::string_view format);

private:
    // Builds the matching structures afresh from `rules`; call with `mu` held exclusively.
    void rebuild(const std::vector<RoutingRule>& rules);
    // The built-in table keeps applying under the stored list, which may override it.
    void rebuildFromStoredRules();
    // Stores the rule as AddRule does, without rebuilding; call with `mu` held exclusively.
    void storeRule(const RoutingRule& rule);

    mutable std::shared_mutex mu;
    RuleIndex index;
    std::vector<RoutingRule> rules;
    std::string currentMode = "smart";
    std::unordered_map<std::string, std::shared_ptr<RouteMetrics>> routeMetrics;
    std::vector<SubscriptionList> subscriptions;
    bool adaptiveEnabled = false;

    // Read and written outside `mu` for hits; misses are stored while `mu` is held shared, so a
    // rebuild or mode change (which clear it holding `mu` exclusively) never leaves a decision
    // of the old rules behind.
    DecisionCache decisionCache;
};

}  // namespace fernway::client
