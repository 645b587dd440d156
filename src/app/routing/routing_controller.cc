/*
 * Carries the page's routing changes to the running session's engine and to the settings files.
 * Rule edits take one of two paths: with a session the engine is changed and its list is written
 * to both rules files; without one the edit is made in the file alone. When a session starts,
 * started() hands its engine the remembered mode and then the rules from both files. The mutex
 * `mu` covers the mode and the file changes, and the private helpers that write files rely on
 * their callers holding it.
 */
#include "app/routing/routing_controller.h"

#include <algorithm>
#include <array>

#include "app/routing/applications.h"
#include "platform/cisco_detection.h"
#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "client/client.h"
#include "client/routing/builtin_rules.h"
#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

constexpr std::string_view kNotConnected = "VPN client not connected";

// The "cisco-" prefix of the IDs is what RemoveCiscoVPNRules searches for, so a rule added here
// has to carry it. The domain is part of the ID, as in "cisco-domain-cisco.com", which keeps the
// IDs distinct and lets the same rule be named again on a second call.
std::vector<client::RoutingRule> ciscoRules() {
    std::vector<client::RoutingRule> rules = {
        {"cisco-port-500", "port", "500", "direct", 90, "Cisco VPN port 500 UDP (IKE - Internet Key Exchange)"},
        {"cisco-port-4500", "port", "4500", "direct", 90, "Cisco VPN port 4500 UDP (IPSec NAT-T)"},
    };
    for (const char* domain : {"cisco.com", "anyconnect.com", "anyconnect.io"})
        rules.push_back({std::string("cisco-domain-") + domain, "domain", domain, "direct", 90,
                         fmt::format("Cisco VPN domain: {}", domain)});
    return rules;
}

json routeMetricsJson(client::RoutingEngine& engine) {
    using std::chrono::duration_cast, std::chrono::milliseconds;
    // An explicit object, so that an engine without metrics gives "{}" and not "null".
    json all = json::object();
    for (const auto& [key, metrics] : engine.GetAllRouteMetrics()) {
        // Each record has its own mutex, held until its entry is built, so the counters and
        // averages of one route are read together.
        std::shared_lock record(metrics->Mu);
        // A percentage: 45 successes in 50 requests give 90.0. The casts come before the division,
        // since 45 / 50 in integers would be 0, and a route without requests reports 0 instead of
        // dividing by zero.
        const double rate = metrics->TotalRequests == 0 ? 0.0
                                                        : static_cast<double>(metrics->SuccessRequests) /
                                                              static_cast<double>(metrics->TotalRequests) * 100;
        // Latency and jitter are cut to whole milliseconds, not rounded: 1.9 ms is reported as 1.
        all[key] = {{"avg_latency", duration_cast<milliseconds>(metrics->AvgLatency).count()},
                    {"avg_jitter", duration_cast<milliseconds>(metrics->AvgJitter).count()},
                    {"packet_loss", metrics->PacketLoss},
                    {"avg_bandwidth", metrics->AvgBandwidth},
                    {"total_requests", metrics->TotalRequests},
                    {"success_rate", rate}};
    }
    return all;
}

using Rows = RowsOf<RoutingController>;

// Ties each operation name to the function that serves it; free functions such as GetApplications
// sit beside the members. The array has static storage, so the span that operations() returns
// stays valid for the whole run. A new operation needs a row here to be part of that span.
constexpr std::array kOperations = {
    Rows::bind<&RoutingController::SetRoutingMode>("SetRoutingMode"),
    Rows::bind<&RoutingController::GetRoutingMode>("GetRoutingMode"),
    Rows::bind<&RoutingController::AddRoutingRule>("AddRoutingRule"),
    Rows::bind<&RoutingController::RemoveRoutingRule>("RemoveRoutingRule"),
    Rows::bind<&RoutingController::GetRoutingRules>("GetRoutingRules"),
    Rows::bind<&RoutingController::GetBuiltInRoutingRules>("GetBuiltInRoutingRules"),
    Rows::bind<&RoutingController::LoadGFWList>("LoadGFWList"),
    Rows::bind<&RoutingController::GetAdaptiveRoutingStatus>("GetAdaptiveRoutingStatus"),
    Rows::bind<&RoutingController::SetAdaptiveRoutingEnabled>("SetAdaptiveRoutingEnabled"),
    Rows::bind<&RoutingController::GetRouteMetrics>("GetRouteMetrics"),
    Rows::bind<&RoutingController::SetSplitTunnelRule>("SetSplitTunnelRule"),
    Rows::bind<&RoutingController::RemoveSplitTunnelRule>("RemoveSplitTunnelRule"),
    Rows::bind<&RoutingController::GetSplitTunnelRules>("GetSplitTunnelRules"),
    Rows::bind<GetApplications>("GetApplications"),
    Rows::bind<GetRunningApplications>("GetRunningApplications"),
    Rows::bind<DetectCiscoVPN>("DetectCiscoVPN"),
    Rows::bind<&RoutingController::SetBypassList>("SetBypassList"),
    Rows::bind<&RoutingController::GetBypassList>("GetBypassList"),
    Rows::bind<&RoutingController::AddCiscoVPNRules>("AddCiscoVPNRules"),
    Rows::bind<&RoutingController::RemoveCiscoVPNRules>("RemoveCiscoVPNRules"),
};

}  // namespace

std::span<const Operation<RoutingController>> RoutingController::operations() { return kOperations; }

// The connection is kept by reference, so it has to outlive this controller.
RoutingController::RoutingController(const ConnectionController& session, std::filesystem::path dir)
    : connection(session), settingsDir(std::move(dir)) {}

void RoutingController::load() {
    auto text = base::readFile((settingsDir / "routing.json").string());
    // A file that cannot be read, as on a first run, leaves the default "smart" without a log
    // line.
    if (!text) return;
    // The last argument turns exceptions off: bad JSON comes back as a discarded value, which is
    // tested next.
    const auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) {
        base::logf("[App] Failed to parse routing config: {}", "invalid JSON");
        return;
    }
    if (!parsed.is_object()) return;
    const auto mode = parsed.find("mode");
    // The type is checked before the value is used, and a mode outside these three leaves the
    // current one in place. The lock is taken just for the assignment, after the file work is
    // done.
    if (mode != parsed.end() && mode->is_string() &&
        (*mode == "global" || *mode == "smart" || *mode == "direct")) {
        std::lock_guard lock(mu);
        routingMode = mode->get<std::string>();
    }
}

json RoutingController::GetBuiltInRoutingRules() {
    json list = json::array();
    // Tags each rule with the list it came from. Local rules are added first, and each list keeps
    // its own order.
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

// The engine pointer is raw and belongs to the session, so the returned struct holds the session's
// shared pointer beside it: a disconnect in the meantime cannot destroy the client while a caller
// still uses the engine. Keep the struct alive as long as the pointer is in use, and don't copy
// the pointer out of it.
RoutingController::Engine RoutingController::running() const {
    auto session = connection.session();
    auto* engine = session ? &session->GetRoutingEngine() : nullptr;
    return {std::move(session), engine};
}

// Both files are given the engine's list whichever one is saved: each is applied on connect, so a
// rule removed through one would otherwise come back from the other.
base::Status RoutingController::saveEngineRules(client::RoutingEngine& engine, const RulesFile& primary,
                                                const RulesFile& other) {
    // The local rules are filtered out first, so that the files hold the remaining rules and not a
    // copy of the local list.
    const auto rules = withoutLocalRules(engine.GetRules());
    // The two writes don't count alike: a failure on the other file is logged and the work goes
    // on, while the result for the primary file goes back to the caller.
    if (auto saved = writeRules(other, rules); !saved) base::logf("[App] Warning: {}", saved.error());
    return writeRules(primary, rules);
}

// Without a session the change goes to the file, so it takes effect at the next connect; a file
// that cannot be read is reported and left as it is.
base::Status RoutingController::changeSavedRules(const RulesFile& file, std::string_view emptyText,
                                                 const std::function<void(std::vector<client::RoutingRule>&)>& change) {
    // The read, the change and the write form one step, so `mu` must be held throughout, or two
    // edits could start from the same list and the later write would drop the earlier one. The
    // callers hold it already; locking it again here would deadlock, as it is not recursive.
    auto saved = readRules(file);
    if (!saved) return saved.error();
    // The change works on the list in memory, and the file is written even if nothing changed, for
    // instance when the ID to remove is unknown. `emptyText` is "null" for the routing rules and
    // "[]" for the split-tunnel rules.
    change(*saved);
    return writeRules(file, *saved, emptyText);
}

// Checked and saved before anything changes: a refused or unsaved mode is not reported as the mode.
base::Status RoutingController::SetRoutingMode(std::string mode) {
    // An invalid mode returns here, before the lock, the file and the engine are touched.
    if (auto valid = client::RoutingEngine::CheckMode(mode); !valid) return valid;
    std::lock_guard lock(mu);
    const std::string text = base::marshalJson(base::OrderedJson{{"mode", mode}}, 2);
    if (auto saved = platform::writeFileAtomically(settingsDir / "routing.json", text, 0644); !saved)
        return base::wrapf(saved.error(), "failed to save routing config");
    routingMode = mode;
    // Without a session the remembered mode waits for started(), which gives it to the next
    // engine.
    if (const auto engine = running()) return engine->SetMode(mode);
    return {};
}

std::string RoutingController::GetRoutingMode() const {
    std::lock_guard lock(mu);
    return routingMode;
}

base::Status RoutingController::AddRoutingRule(std::string ruleJson) {
    // Parsed before the lock, so broken JSON leaves both the engine and the files untouched.
    auto rule = client::parseRoutingRule(ruleJson);
    if (!rule) return base::wrapf(rule.error(), "invalid rule JSON");
    std::lock_guard lock(mu);
    if (const auto engine = running()) {
        engine->AddRule(*rule);
        // This call came for a routing rule, so the routing file is the primary one and its write
        // decides the result; the split-tunnel methods pass the two files the other way round.
        return saveEngineRules(*engine.engine, routingRulesFile(settingsDir), splitTunnelRulesFile(settingsDir));
    }
    return changeSavedRules(routingRulesFile(settingsDir), "null", [&](std::vector<client::RoutingRule>& rules) {
        // A rule with a known ID is replaced where it stands, so IDs are not doubled and the order
        // is kept; a new one goes to the end.
        const auto same = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.ID == rule->ID; });
        if (same != rules.end())
            *same = *rule;
        else
            rules.push_back(*rule);
    });
}

base::Status RoutingController::RemoveRoutingRule(std::string id) {
    std::lock_guard lock(mu);
    if (const auto engine = running()) {
        engine->RemoveRule(id);
        return saveEngineRules(*engine.engine, routingRulesFile(settingsDir), splitTunnelRulesFile(settingsDir));
    }
    return changeSavedRules(routingRulesFile(settingsDir), "null", [&](std::vector<client::RoutingRule>& rules) {
        // An unknown ID is no error: the list stays as it was and the result is that of the write.
        const auto found = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.ID == id; });
        if (found != rules.end()) rules.erase(found);
    });
}

std::string RoutingController::GetRoutingRules() {
    std::lock_guard lock(mu);
    // A running engine is the source while there is one, and the file is not read. The local rules
    // are left out, since GetBuiltInRoutingRules shows those.
    if (const auto engine = running()) return rulesText(withoutLocalRules(engine->GetRules()));
    const RulesFile file = routingRulesFile(settingsDir);
    auto saved = readRules(file);
    // The reply has no room for an error, so an unreadable file looks like an empty list.
    if (!saved) return "[]";
    // An empty list has two spellings, and the one in the file is kept: a file holding null is
    // answered with "null", and other empty files go through rulesText.
    return saved->empty() && holdsNull(file) ? "null" : rulesText(*saved);
}

// The import needs a live engine and has no file-only path as the rule edits do. A failed import
// returns before the save, so the files keep their earlier contents.
base::Status RoutingController::LoadGFWList(std::string text) {
    std::lock_guard lock(mu);
    const auto engine = running();
    if (!engine) return base::errorf("{}", kNotConnected);
    if (auto loaded = engine->LoadGFWList(text); !loaded) return loaded;
    return saveEngineRules(*engine.engine, routingRulesFile(settingsDir), splitTunnelRulesFile(settingsDir));
}

bool RoutingController::GetAdaptiveRoutingStatus() const {
    // The answer comes from the engine's current mode and not from `routingMode`, so without a
    // session it is false.
    const auto engine = running();
    return engine && engine->GetMode() == "adaptive";
}

// Acts on the running engine alone: neither `routingMode` nor a file changes, which is why `mu` is
// not taken.
base::Status RoutingController::SetAdaptiveRoutingEnabled(bool enabled) {
    const auto engine = running();
    if (!engine) return base::errorf("VPN client is not connected");
    if (enabled)
        engine->EnableAdaptiveRouting();
    else
        engine->DisableAdaptiveRouting();
    return {};
}

json RoutingController::GetRouteMetrics() const {
    const auto engine = running();
    // Without a session the page still gets an object, just an empty one.
    return engine ? routeMetricsJson(*engine.engine) : json::object();
}

// With a session the file mirrors the engine's rules; without one it is only re-formatted, and a
// file that cannot be read becomes "[]" (after a copy of it is kept).
base::Status RoutingController::SetSplitTunnelRule(std::string ruleJson) {
    auto rule = client::parseRoutingRule(ruleJson);
    if (!rule) return base::wrapf(rule.error(), "failed to parse rule JSON");
    std::lock_guard lock(mu);
    const RulesFile file = splitTunnelRulesFile(settingsDir);
    if (const auto engine = running()) {
        engine->AddRule(*rule);
        base::logf("[App] Added split tunnel rule: {} ({} -> {})", rule->ID, rule->Type, rule->Action);
        // The split-tunnel file is primary here, so a failure to write it is what the caller sees.
        return saveEngineRules(*engine.engine, file, routingRulesFile(settingsDir));
    }
    // Without a session the rule goes to the file, and the next connection applies it.
    return changeSavedRules(file, "[]", [&](std::vector<client::RoutingRule>& rules) {
        const auto same = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.ID == rule->ID; });
        if (same != rules.end())
            *same = *rule;
        else
            rules.push_back(*rule);
    });
}

base::Status RoutingController::RemoveSplitTunnelRule(std::string id) {
    std::lock_guard lock(mu);
    const RulesFile file = splitTunnelRulesFile(settingsDir);
    if (const auto engine = running()) {
        engine->RemoveRule(id);
        base::logf("[App] Removed split tunnel rule: {}", id);
        return saveEngineRules(*engine.engine, file, routingRulesFile(settingsDir));
    }
    // Removing by predicate also copes with an ID that is missing or stored more than once.
    return changeSavedRules(file, "[]", [&](std::vector<client::RoutingRule>& rules) {
        std::erase_if(rules, [&](const auto& r) { return r.ID == id; });
    });
}

base::Result<json> RoutingController::GetSplitTunnelRules() const {
    std::lock_guard lock(mu);
    // Read from the file with or without a session; saveEngineRules keeps it in step with the
    // engine after each rule edit. An unreadable file is an error here, not an empty list.
    auto rules = readRules(splitTunnelRulesFile(settingsDir));
    if (!rules) return rules.error();
    json list = json::array();
    for (const auto& rule : *rules)
        list.push_back({{"id", rule.ID},
                        {"type", rule.Type},
                        {"match", rule.Match},
                        {"action", rule.Action},
                        {"description", rule.Description},
                        {"priority", rule.Priority}});
    return list;
}

// The list lives in two places, the client's own list and the engine's "bypass-" rules, and both
// are replaced as a whole. `mu` is held throughout, so two calls cannot mix their rules.
base::Status RoutingController::SetBypassList(std::vector<std::string> entries) {
    std::lock_guard lock(mu);
    const auto engine = running();
    if (!engine) return base::errorf("VPN client is not connected");
    engine.session->SetBypassList(entries);
    // The IDs are positions in the list, so going from three entries to one would leave the old
    // "bypass-1" and "bypass-2" active if they were not removed first.
    for (const auto& rule : engine->GetRules())
        if (rule.ID.starts_with("bypass-")) engine->RemoveRule(rule.ID);
    // The entry at index 0 becomes the rule "bypass-0", a "domain" match with the action "direct"
    // and priority 50. An empty list adds nothing, which clears the bypass.
    for (std::size_t i = 0; i < entries.size(); ++i)
        engine->AddRule({"bypass-" + std::to_string(i), "domain", entries[i], "direct", 50, "Bypass: " + entries[i]});
    const RulesFile file = splitTunnelRulesFile(settingsDir);
    // The new list is already in force at this point, so a failed save is logged and the call
    // still succeeds.
    if (auto saved = saveEngineRules(*engine.engine, file, routingRulesFile(settingsDir)); !saved)
        base::logf("[App] Warning: failed to save split tunnel rules: {}", saved.error());
    return {};
}

std::vector<std::string> RoutingController::GetBypassList() const {
    const auto engine = running();
    return engine ? engine.session->GetBypassList() : std::vector<std::string>{};
}

base::Status RoutingController::AddCiscoVPNRules() {
    std::lock_guard lock(mu);
    const auto engine = running();
    if (!engine) return base::errorf("{}", kNotConnected);
    // The detection feeds the log lines alone: the same five rules are added whether or not
    // Cisco's client is found.
    const auto detection = platform::detectCiscoVPN();
    base::logf("[Cisco] Adding Cisco VPN compatibility rules (detected: {})", detection.detected);
    if (!detection.interfaces.empty())
        base::logf("[Cisco] Excluding traffic for Cisco interfaces: [{}]", fmt::join(detection.interfaces, " "));
    const auto rules = ciscoRules();
    // The rules go into the running engine, and this method writes no file itself.
    for (const auto& rule : rules) {
        engine->AddRule(rule);
        base::logf("[Cisco] Added rule: {}", rule.ID);
    }
    base::logf("[Cisco] Added {} Cisco VPN compatibility rules", rules.size());
    return {};
}

base::Status RoutingController::RemoveCiscoVPNRules() {
    std::lock_guard lock(mu);
    const auto engine = running();
    if (!engine) return base::errorf("{}", kNotConnected);
    int removed = 0;
    for (const auto& rule : engine->GetRules()) {
        // The ID prefix is the one test, so a rule from elsewhere whose ID begins with "cisco-" is
        // removed and counted too.
        if (!rule.ID.starts_with("cisco-")) continue;
        engine->RemoveRule(rule.ID);
        base::logf("[Cisco] Removed rule: {}", rule.ID);
        ++removed;
    }
    base::logf("[Cisco] Removed {} Cisco VPN compatibility rules", removed);
    return {};
}

void RoutingController::started(client::Client& session) {
    std::lock_guard lock(mu);
    auto& engine = session.GetRoutingEngine();
    // The mode is set before the rules are added. A refused mode is logged, and the rules are
    // applied all the same, so the session still gets the user's rules.
    if (auto mode = engine.SetMode(routingMode); mode)
        base::logf("[App] Routing mode set to: {}", routingMode);
    else
        base::logf("[App] Warning: failed to set routing mode: {}", mode.error());
    applySavedRules(engine);
}

// The saved routing rules, then the split-tunnel rules.
void RoutingController::applySavedRules(client::RoutingEngine& engine) {
    // Each file is read on its own, so one that cannot be read costs its own rules and a warning,
    // while the other is still applied. The caller holds `mu`, which keeps an edit from rewriting
    // the files between the two reads.
    if (auto saved = readRules(routingRulesFile(settingsDir)); saved) {
        engine.addRules(*saved);
        base::logf("[App] Loaded {} routing rules", saved->size());
    } else {
        base::logf("[App] Warning: failed to load routing rules: {}", saved.error());
    }
    if (auto rules = readRules(splitTunnelRulesFile(settingsDir)); rules) {
        engine.addRules(*rules);
        base::logf("[App] Applied {} split tunnel rules", rules->size());
    } else {
        base::logf("[App] Warning: failed to apply split tunnel rules: {}",
                   base::wrapf(rules.error(), "failed to load split tunnel rules"));
    }
}

}  // namespace fernway::app
