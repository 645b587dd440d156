/*
 * Answers routing queries from a decision cache backed by a rule index, and rebuilds that index
 * whenever the rules change. The stored list is what callers edit and read back; the index is
 * derived from it plus the built-in table, or from a list given to LoadRules. Rule changes take
 * the engine's lock exclusively and end in rebuild, which also empties the cache. Route metrics
 * are kept beside this and play no part in Resolve.
 */
#include "client/routing/routing_engine.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/log.h"
#include "base/text.h"

namespace fernway::client {
namespace {

// CheckMode prints these in this order in its error text, one placeholder for each, so a fifth
// mode needs a change there too.
constexpr std::array<std::string_view, 4> kModes = {"global", "smart", "direct", "adaptive"};

}  // namespace

RoutingEngine::RoutingEngine(std::size_t decisionCacheCapacity) : decisionCache(decisionCacheCapacity) {
    base::logf("[Routing] Loading default rules...");
    {
        // The block releases the lock before LoadRules takes it again; the mutex is not recursive,
        // so holding on would hang the constructor.
        std::unique_lock lock(mu);
        rules = localRules();
        base::logf("[Routing] Loaded {} default rules", rules.size());
        rebuild(rules);
    }
    // This replaces the index but not the stored list, which keeps the local rules.
    LoadRules(GetDefaultRules());
    base::logf("[Routing] ✅ Routing engine initialized successfully");
}

void RoutingEngine::rebuild(const std::vector<RoutingRule>& effective) {
    index = RuleIndex(effective);
    decisionCache.clear();
    base::logf("[Routing] Loaded {} rules (domains: {} exact, {} keywords, IPs: {})", effective.size(), index.exactCount(),
               index.keywordCount(), index.ipRangeCount());
}

// The table goes first and the stored rules after it, with no merging by ID: adding one new rule
// to a fresh engine indexes 41 + 13 + 1 = 55 rules.
void RoutingEngine::rebuildFromStoredRules() {
    std::vector<RoutingRule> effective = GetDefaultRules();
    effective.insert(effective.end(), rules.begin(), rules.end());
    rebuild(effective);
}

void RoutingEngine::LoadRules(const std::vector<RoutingRule>& loaded) {
    std::unique_lock lock(mu);
    rebuild(loaded);
}

void RoutingEngine::AddRule(const RoutingRule& rule) {
    std::unique_lock lock(mu);
    storeRule(rule);
    rebuildFromStoredRules();
}

void RoutingEngine::addRules(const std::vector<RoutingRule>& added) {
    std::unique_lock lock(mu);
    for (const RoutingRule& rule : added) storeRule(rule);
    rebuildFromStoredRules();
}

void RoutingEngine::storeRule(const RoutingRule& rule) {
    const auto same = std::find_if(rules.begin(), rules.end(), [&](const RoutingRule& r) { return r.ID == rule.ID; });
    // Replacing in place keeps the rule's position in the list, which can matter because ties in
    // priority are settled by order.
    if (same != rules.end()) {
        *same = rule;
    } else {
        rules.push_back(rule);
        base::logf("[Routing] Added rule: {} ({} -> {})", rule.ID, rule.Type, rule.Action);
    }
}

void RoutingEngine::RemoveRule(std::string_view id) {
    std::unique_lock lock(mu);
    const auto found = std::find_if(rules.begin(), rules.end(), [&](const RoutingRule& r) { return r.ID == id; });
    // Returning before the rebuild leaves both the index and the cached decisions untouched.
    if (found == rules.end()) return;
    rules.erase(found);
    base::logf("[Routing] Removed rule: {}", id);
    rebuildFromStoredRules();
}

std::vector<RoutingRule> RoutingEngine::GetRules() const {
    std::shared_lock lock(mu);
    return rules;
}

std::string RoutingEngine::Resolve(std::string_view domain, const std::optional<base::IPBytes>& ip) {
    // Holds the formatted address for the whole call, because the key below only views it.
    const std::string ipKey = domain.empty() && ip ? base::formatIP(*ip) : std::string();
    const std::string_view key = domain.empty() && ip ? std::string_view(ipKey) : domain;
    if (auto cached = decisionCache.find(key)) return std::move(*cached);

    std::shared_lock lock(mu);
    std::string decision;
    // These two modes skip the index altogether, so neither local nor block rules count in them;
    // "smart" and "adaptive" both consult it.
    if (currentMode == "global")
        decision = "proxy";
    else if (currentMode == "direct")
        decision = "direct";
    else
        decision = index.match(base::toLower(domain), ip);
    // The key keeps the caller's letter case, so "Example.com" and "example.com" fill two entries
    // though both are matched in lower case.
    decisionCache.store(key, decision);
    return decision;
}

bool RoutingEngine::ShouldRouteThroughVPN(std::string_view host, std::uint16_t, std::string_view) {
    const auto ip = base::parseIP(host);
    const std::string decision = ip ? Resolve("", ip) : Resolve(host, std::nullopt);
    // An outbound other than these two texts counts as the tunnel, in line with fromOutbound.
    return decision != "direct" && decision != "block";
}

base::Status RoutingEngine::CheckMode(std::string_view mode) {
    if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end())
        return base::errorf("invalid mode: {} (valid: [{} {} {} {}])", mode, kModes[0], kModes[1], kModes[2], kModes[3]);
    return {};
}

base::Status RoutingEngine::SetMode(std::string_view mode) {
    // Checked before locking, so an invalid mode changes nothing.
    if (auto valid = CheckMode(mode); !valid) return valid;
    std::unique_lock lock(mu);
    if (currentMode != mode) {
        const std::string previous = std::exchange(currentMode, std::string(mode));
        decisionCache.clear();
        base::logf("[Routing] Mode changed from {} to {}, cache cleared", previous, currentMode);
    } else {
        base::logf("[Routing] Mode set to: {}", currentMode);
    }
    return {};
}

std::string RoutingEngine::GetMode() const {
    std::shared_lock lock(mu);
    return currentMode;
}

void RoutingEngine::EnableAdaptiveRouting() {
    std::unique_lock lock(mu);
    adaptiveEnabled = true;
    currentMode = "adaptive";
    base::logf("[Routing] Adaptive routing enabled");
}

void RoutingEngine::DisableAdaptiveRouting() {
    std::unique_lock lock(mu);
    adaptiveEnabled = false;
    // A mode other than "adaptive" that was set in the meantime is left alone.
    if (currentMode == "adaptive") currentMode = "smart";
    base::logf("[Routing] Adaptive routing disabled");
}

bool RoutingEngine::adaptiveRoutingEnabled() const {
    std::shared_lock lock(mu);
    return adaptiveEnabled;
}

void RoutingEngine::UpdateRouteMetrics(const std::string& destination, std::chrono::nanoseconds latency, bool success,
                                       double bandwidth) {
    std::shared_ptr<RouteMetrics> metrics;
    {
        // An exclusive lock is needed because the lookup inserts an empty slot for a new
        // destination.
        std::unique_lock lock(mu);
        auto& slot = routeMetrics[destination];
        if (!slot) {
            slot = std::make_shared<RouteMetrics>();
            slot->DestAddr = destination;
            slot->LastUpdate = std::chrono::system_clock::now();
        }
        metrics = slot;
    }
    // The engine's lock is released before the record's is taken; the two are never held together.
    metrics->record(latency, success, bandwidth);
}

// Gives null for a destination not yet reported; otherwise the live record, so readers must take
// its Mu.
std::shared_ptr<RouteMetrics> RoutingEngine::GetRouteMetrics(const std::string& destination) const {
    std::shared_lock lock(mu);
    const auto found = routeMetrics.find(destination);
    return found == routeMetrics.end() ? nullptr : found->second;
}

// The map is a sorted copy, but its pointers share the live records, which go on changing after
// the return.
std::map<std::string, std::shared_ptr<RouteMetrics>> RoutingEngine::GetAllRouteMetrics() const {
    std::shared_lock lock(mu);
    return {routeMetrics.begin(), routeMetrics.end()};
}

}  // namespace fernway::client
