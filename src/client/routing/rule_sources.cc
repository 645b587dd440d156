// The engine's rule sources beside single rules: the GFWList import, geosite and geoip lists,
// subscriptions, and the export and import formats that do not exist yet.
#include <mutex>

#include "base/log.h"
#include "client/routing/gfwlist.h"
#include "client/routing/priority_order.h"
#include "client/routing/routing_engine.h"

namespace fernway::client {
namespace {

// Stands in for the priority that a rule would carry itself, since geosite and geoip entries
// arrive as bare domains and ranges.
constexpr int kListPriority = 50;

}  // namespace

base::Status RoutingEngine::LoadGFWList(std::string_view text) {
    // Parsing comes before the lock, so a long list does not hold up other users of the engine.
    std::vector<RoutingRule> imported = parseGFWList(text);
    std::unique_lock lock(mu);
    const std::size_t count = imported.size();
    // Appends without looking for duplicates: importing the same text twice adds its rules twice.
    rules.insert(rules.end(), std::make_move_iterator(imported.begin()), std::make_move_iterator(imported.end()));
    // Sorting has to precede the rebuild: the index keeps no priority for keywords, only the order
    // in which they arrive.
    orderByPriority(rules, [](const RoutingRule& rule) { return rule.Priority; });
    // Entries put straight into the index by LoadGeoSite or LoadGeoIP do not survive this and have
    // to be loaded again.
    rebuildFromStoredRules();
    base::logf("[Routing] Loaded {} rules from GFWList", count);
    return {};
}

void RoutingEngine::LoadGeoSite(std::string_view category, const std::vector<std::string>& domains,
                                std::string_view outbound) {
    std::unique_lock lock(mu);
    const std::string action(outbound);
    // Goes into the index alone and not into the stored rules, which is why a rebuild cannot
    // restore it.
    for (const std::string& domain : domains) index.addDomain(domain, action, kListPriority);
    base::logf("[Routing] Loaded geosite category '{}' with {} domains (outbound: {})", category, domains.size(),
               outbound);
}

void RoutingEngine::LoadGeoIP(std::string_view country, const std::vector<std::string>& cidrs,
                              std::string_view outbound) {
    std::vector<IpNetwork> networks;
    for (const std::string& cidr : cidrs)
        if (auto net = IpNetwork::parse(cidr)) networks.push_back(*net);
    std::unique_lock lock(mu);
    // Passed as one batch because each call reorders the whole range list.
    index.addIpRanges(networks, std::string(outbound), kListPriority);
    base::logf("[Routing] Loaded geoip country '{}' with {} CIDR ranges (outbound: {})", country, cidrs.size(),
               outbound);
}

void RoutingEngine::AddSubscription(SubscriptionList subscription) {
    std::unique_lock lock(mu);
    for (SubscriptionList& existing : subscriptions) {
        // A known ID is replaced whole, LastUpdate included, and keeps its place in the list.
        if (existing.ID == subscription.ID) {
            existing = std::move(subscription);
            return;
        }
    }
    // Logged before the move below, after which the name could no longer be relied on.
    base::logf("[Routing] Added subscription: {}", subscription.Name);
    subscriptions.push_back(std::move(subscription));
}

base::Status RoutingEngine::UpdateSubscriptions() {
    std::unique_lock lock(mu);
    const auto now = std::chrono::system_clock::now();
    for (SubscriptionList& subscription : subscriptions) {
        // With an interval of one hour, a subscription stamped 59 minutes ago is skipped and one
        // stamped 60 minutes ago is due. A default LastUpdate is the clock's epoch, so a new entry
        // is normally due at once.
        if (now - subscription.LastUpdate < subscription.UpdateInterval) continue;
        base::logf("[Routing] Updating subscription: {}", subscription.Name);
        subscription.LastUpdate = now;
    }
    return {};
}

std::vector<SubscriptionList> RoutingEngine::GetSubscriptions() const {
    std::shared_lock lock(mu);
    // The copy is made while the shared lock is held, so the caller can read it without locking.
    return subscriptions;
}

base::Result<std::string> RoutingEngine::ExportRules(std::string_view) const {
    std::shared_lock lock(mu);
    return base::errorf("export not yet implemented");
}

base::Status RoutingEngine::ImportRules(std::string_view, std::string_view) {
    return base::errorf("import not yet implemented");
}

}  // namespace fernway::client
