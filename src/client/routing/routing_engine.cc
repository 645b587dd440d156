#include "client/routing/routing_engine.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "base/log.h"
#include "base/text.h"

namespace fernway::client {
namespace {

constexpr std::array<std::string_view, 4> kModes = {"global", "smart", "direct", "adaptive"};

}  // namespace

RoutingEngine::RoutingEngine(std::size_t decisionCacheCapacity) : decisionCache_(decisionCacheCapacity) {
    base::logf("[Routing] Loading default rules...");
    {
        std::unique_lock lock(mu_);
        rules_ = localRules();
        base::logf("[Routing] Loaded {} default rules", rules_.size());
        rebuild(rules_);
    }
    LoadRules(GetDefaultRules());
    base::logf("[Routing] ✅ Routing engine initialized successfully");
}

void RoutingEngine::rebuild(const std::vector<RoutingRule>& rules) {
    index_ = RuleIndex(rules);
    decisionCache_.clear();
    base::logf("[Routing] Loaded {} rules (domains: {} exact, {} keywords, IPs: {})", rules.size(), index_.exactCount(),
               index_.keywordCount(), index_.ipRangeCount());
}

void RoutingEngine::rebuildFromStoredRules() {
    std::vector<RoutingRule> effective = GetDefaultRules();
    effective.insert(effective.end(), rules_.begin(), rules_.end());
    rebuild(effective);
}

void RoutingEngine::LoadRules(const std::vector<RoutingRule>& rules) {
    std::unique_lock lock(mu_);
    rebuild(rules);
}

void RoutingEngine::AddRule(const RoutingRule& rule) {
    std::unique_lock lock(mu_);
    storeRule(rule);
    rebuildFromStoredRules();
}

void RoutingEngine::addRules(const std::vector<RoutingRule>& rules) {
    std::unique_lock lock(mu_);
    for (const RoutingRule& rule : rules) storeRule(rule);
    rebuildFromStoredRules();
}

void RoutingEngine::storeRule(const RoutingRule& rule) {
    const auto same = std::find_if(rules_.begin(), rules_.end(), [&](const RoutingRule& r) { return r.ID == rule.ID; });
    if (same != rules_.end()) {
        *same = rule;
    } else {
        rules_.push_back(rule);
        base::logf("[Routing] Added rule: {} ({} -> {})", rule.ID, rule.Type, rule.Action);
    }
}

void RoutingEngine::RemoveRule(std::string_view id) {
    std::unique_lock lock(mu_);
    const auto found = std::find_if(rules_.begin(), rules_.end(), [&](const RoutingRule& r) { return r.ID == id; });
    if (found == rules_.end()) return;
    rules_.erase(found);
    base::logf("[Routing] Removed rule: {}", id);
    rebuildFromStoredRules();
}

std::vector<RoutingRule> RoutingEngine::GetRules() const {
    std::shared_lock lock(mu_);
    return rules_;
}

std::string RoutingEngine::Resolve(std::string_view domain, const std::optional<base::IPBytes>& ip) {
    const std::string ipKey = domain.empty() && ip ? base::formatIP(*ip) : std::string();
    const std::string_view key = domain.empty() && ip ? std::string_view(ipKey) : domain;
    if (auto cached = decisionCache_.find(key)) return std::move(*cached);

    std::shared_lock lock(mu_);
    std::string decision;
    if (mode_ == "global")
        decision = "proxy";
    else if (mode_ == "direct")
        decision = "direct";
    else
        decision = index_.match(base::toLower(domain), ip);
    decisionCache_.store(key, decision);
    return decision;
}

bool RoutingEngine::ShouldRouteThroughVPN(std::string_view host, std::uint16_t, std::string_view) {
    const auto ip = base::parseIP(host);
    const std::string decision = ip ? Resolve("", ip) : Resolve(host, std::nullopt);
    return decision != "direct" && decision != "block";
}

base::Status RoutingEngine::SetMode(std::string_view mode) {
    std::unique_lock lock(mu_);
    if (std::find(kModes.begin(), kModes.end(), mode) == kModes.end())
        return base::errorf("invalid mode: {} (valid: [{} {} {} {}])", mode, kModes[0], kModes[1], kModes[2], kModes[3]);
    if (mode_ != mode) {
        const std::string previous = std::exchange(mode_, std::string(mode));
        decisionCache_.clear();
        base::logf("[Routing] Mode changed from {} to {}, cache cleared", previous, mode_);
    } else {
        base::logf("[Routing] Mode set to: {}", mode_);
    }
    return {};
}

std::string RoutingEngine::GetMode() const {
    std::shared_lock lock(mu_);
    return mode_;
}

void RoutingEngine::EnableAdaptiveRouting() {
    std::unique_lock lock(mu_);
    mode_ = "adaptive";
    base::logf("[Routing] Adaptive routing enabled");
}

void RoutingEngine::DisableAdaptiveRouting() {
    std::unique_lock lock(mu_);
    if (mode_ == "adaptive") mode_ = "smart";
    base::logf("[Routing] Adaptive routing disabled");
}

void RoutingEngine::UpdateRouteMetrics(const std::string& destination, std::chrono::nanoseconds latency, bool success,
                                       double bandwidth) {
    std::shared_ptr<RouteMetrics> metrics;
    {
        std::unique_lock lock(mu_);
        auto& slot = routeMetrics_[destination];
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

std::shared_ptr<RouteMetrics> RoutingEngine::GetRouteMetrics(const std::string& destination) const {
    std::shared_lock lock(mu_);
    const auto found = routeMetrics_.find(destination);
    return found == routeMetrics_.end() ? nullptr : found->second;
}

std::map<std::string, std::shared_ptr<RouteMetrics>> RoutingEngine::GetAllRouteMetrics() const {
    std::shared_lock lock(mu_);
    return {routeMetrics_.begin(), routeMetrics_.end()};
}

}  // namespace fernway::client
