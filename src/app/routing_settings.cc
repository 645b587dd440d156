// The page's routing settings: the mode and the user's rules, kept in "routing.json" and
// "routing_rules.json" and applied again on every connect, the GFWList import, adaptive routing
// and its route metrics.
#include <algorithm>

#include "app/app.h"
#include "app/builtin_routing_rules.h"
#include "app/rules_file.h"
#include "app/service_operation.h"
#include "base/json.h"
#include "base/log.h"
#include "client/routing/builtin_rules.h"
#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

// The way ServiceOperation gets from a client to its engine. It takes the address of a reference,
// so the result is never null.
client::RoutingEngine* routingFronted(client::Client& vpn) { return &vpn.GetRoutingEngine(); }

}  // namespace

// Local rules come first, then the default ones. Each entry is the rule's usual JSON form plus a
// "source" member, which is what tells the two groups apart.
json GetBuiltInRoutingRules() {
    json list = json::array();
    const auto add = [&list](const std::vector<client::RoutingRule>& rules, const char* source) {
        for (const auto& rule : rules) {
            json entry = json(client::routingRuleToJson(rule));
            entry["source"] = source;
            list.push_back(std::move(entry));
        }
    };
    add(client::localRules(), "local");
    add(client::GetDefaultRules(), "builtin");
    return list;
}

// Null means there is no session, and callers use that to choose between the live engine and the
// file. The pointer leads into vpnClient, so it may be used only while mu is held.
client::RoutingEngine* App::engineLocked() { return vpnClient ? &vpnClient->GetRoutingEngine() : nullptr; }

// Both files are given the engine's list whichever one is saved: each is applied on connect, so a
// rule removed through one would otherwise come back from the other.
base::Status App::saveEngineRulesLocked(const RulesFile& primary, const RulesFile& other) {
    // The caller must have checked that vpnClient is set, since it is dereferenced without a test.
    // Built-in local rules are stripped first, so this path never writes them to either file.
    const auto rules = withoutLocalRules(vpnClient->GetRoutingEngine().GetRules());
    // A failure on the other file is only logged and does not stop the primary write, so the
    // returned status speaks of the primary file alone.
    if (auto saved = writeRules(other, rules); !saved) base::logf("[App] Warning: {}", saved.error());
    return writeRules(primary, rules);
}

base::Status App::saveRoutingRulesLocked() {
    return saveEngineRulesLocked(routingRulesFile(configDir), splitTunnelRulesFile(configDir));
}

// Without a session the change goes to the file, so it takes effect at the next connect; a file
// that cannot be read is reported and left as it is.
base::Status App::changeSavedRoutingRules(const std::function<void(std::vector<client::RoutingRule>&)>& change) {
    const RulesFile file = routingRulesFile(configDir);
    auto saved = readRules(file);
    if (!saved) return saved.error();
    // The callback edits the list in place and the whole list is written back. The caller must
    // hold mu exclusively from the read to the write, or a change made in between would be lost.
    change(*saved);
    return writeRules(file, *saved);
}

base::Status App::SetRoutingMode(std::string mode) {
    std::unique_lock lock(mu);
    routingMode = mode;
    // Without a session there is no engine to switch, and the mode is just remembered and saved.
    if (auto* engine = engineLocked())
        if (auto set = engine->SetMode(mode); !set) return set;
    // The file holds a single object such as {"mode": "adaptive"}. It names no sites, unlike the
    // rule files, and is written with the wider permissions 0644.
    const std::string text = base::marshalJson(base::OrderedJson{{"mode", mode}}, 2);
    if (auto saved = platform::writeFileAtomically(configDir / "routing.json", text, 0644); !saved)
        return base::wrapf(saved.error(), "failed to save routing config");
    return {};
}

std::string App::GetRoutingMode() const {
    std::shared_lock lock(mu);
    return routingMode;
}

base::Status App::AddRoutingRule(std::string ruleJson) {
    // Parsing comes before the lock, so a malformed rule is turned away without waiting for mu or
    // touching any state.
    auto rule = client::parseRoutingRule(ruleJson);
    if (!rule) return base::wrapf(rule.error(), "invalid rule JSON");
    std::unique_lock lock(mu);
    if (auto* engine = engineLocked()) {
        // With a session the engine's list is the source: the rule goes in there first, and both
        // files are then rewritten from that list.
        engine->AddRule(*rule);
        return saveRoutingRulesLocked();
    }
    return changeSavedRoutingRules([&](std::vector<client::RoutingRule>& rules) {
        // A rule whose ID is already in the file is replaced where it stands and keeps its
        // position; a new ID goes to the end.
        const auto same = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.ID == rule->ID; });
        if (same != rules.end())
            *same = *rule;
        else
            rules.push_back(*rule);
    });
}

base::Status App::RemoveRoutingRule(std::string id) {
    std::unique_lock lock(mu);
    if (auto* engine = engineLocked()) {
        engine->RemoveRule(id);
        return saveRoutingRulesLocked();
    }
    return changeSavedRoutingRules([&](std::vector<client::RoutingRule>& rules) {
        // An ID that is not in the file is no error: the list is written back unchanged and the
        // result is that of the write.
        const auto found = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.ID == id; });
        if (found != rules.end()) rules.erase(found);
    });
}

std::string App::GetRoutingRules() {
    std::shared_lock lock(mu);
    // During a session the engine's live list answers, not the file. A shared lock is enough, as
    // nothing is changed here.
    if (auto* engine = engineLocked()) return rulesText(withoutLocalRules(engine->GetRules()));
    const RulesFile file = routingRulesFile(configDir);
    auto saved = readRules(file);
    if (!saved) return "[]";
    // The file is read a second time only when the list came out empty. A file holding null gives
    // "null", while an empty array or a missing file gives "[]".
    return saved->empty() && holdsNull(file) ? "null" : rulesText(*saved);
}

base::Status App::LoadGFWList(std::string text) {
    std::unique_lock lock(mu);
    auto* engine = engineLocked();
    // The import is done by the engine itself, so unlike adding a single rule it has no path that
    // edits the file without a session.
    if (!engine) return base::errorf("VPN client not connected");
    if (auto loaded = engine->LoadGFWList(text); !loaded) return loaded;
    return saveRoutingRulesLocked();
}

bool App::GetAdaptiveRoutingStatus() const {
    // Adaptive routing counts as on exactly when the engine's mode reads "adaptive"; no separate
    // flag is consulted.
    return ServiceOperation::get(
        *this, routingFronted, [](client::RoutingEngine& engine) { return engine.GetMode() == "adaptive"; }, false);
}

base::Status App::SetAdaptiveRoutingEnabled(bool enabled) {
    return ServiceOperation::set(*this, "Routing engine is not available", routingFronted,
                                 [enabled](client::RoutingEngine& engine) -> base::Status {
                                     if (enabled)
                                         engine.EnableAdaptiveRouting();
                                     else
                                         engine.DisableAdaptiveRouting();
                                     return {};
                                 });
}

json App::GetRouteMetrics() const {
    return ServiceOperation::get(
        *this, routingFronted,
        [](client::RoutingEngine& engine) {
            using std::chrono::duration_cast, std::chrono::milliseconds;
            json all = json::object();
            for (const auto& [key, metrics] : engine.GetAllRouteMetrics()) {
                // Each record has its own lock, held shared while its fields are copied. Figures
                // within one entry are read together, while different entries may stem from
                // different moments.
                std::shared_lock record(metrics->Mu);
                // A percentage: 45 successes out of 60 requests give 75. A route without requests
                // reports 0, which also avoids dividing by zero.
                const double rate = metrics->TotalRequests == 0 ? 0.0
                                                                : static_cast<double>(metrics->SuccessRequests) /
                                                                      static_cast<double>(metrics->TotalRequests) * 100;
                // The casts to milliseconds cut off the fraction, so 1.9 ms is reported as 1.
                all[key] = {{"avg_latency", duration_cast<milliseconds>(metrics->AvgLatency).count()},
                            {"avg_jitter", duration_cast<milliseconds>(metrics->AvgJitter).count()},
                            {"packet_loss", metrics->PacketLoss},
                            {"avg_bandwidth", metrics->AvgBandwidth},
                            {"total_requests", metrics->TotalRequests},
                            {"success_rate", rate}};
            }
            return all;
        },
        json::object());
}

// Needs vpnClient to be set already. A failure of either rule set is only logged, so the connect
// goes on without those rules.
void App::applySavedRulesLocked() {
    auto& engine = vpnClient->GetRoutingEngine();
    // A missing file yields an empty list, so a first run lands in this branch and logs 0 rules.
    if (auto saved = readRules(routingRulesFile(configDir)); saved) {
        engine.addRules(*saved);
        base::logf("[App] Loaded {} routing rules", saved->size());
    } else {
        base::logf("[App] Warning: failed to load routing rules: {}", saved.error());
    }
    // Runs whether or not the routing rules loaded, so one bad file does not keep the other from
    // being applied.
    if (auto applied = applySplitTunnelRulesLocked(); !applied)
        base::logf("[App] Warning: failed to apply split tunnel rules: {}", applied.error());
}

}  // namespace fernway::app
