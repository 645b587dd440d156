// Split tunnelling: rules the page adds one by one, kept in "split_tunnel_rules.json" and applied
// after the saved routing rules on every connect, and the Cisco AnyConnect compatibility rules.
#include "app/app.h"
#include "app/rules_file.h"
#include "base/log.h"
#include "platform/cisco_detection.h"

namespace fernway::app {
namespace {

// Five rules with priority 90 and the action "direct": two for ports, three for domains. Each ID
// starts with "cisco-", which is how RemoveCiscoVPNRules finds them again, so a rule added here
// needs that prefix too.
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

}  // namespace

// With a session the file mirrors the engine's rules; without one it is only re-formatted, and a
// file that cannot be read becomes "[]" (after a copy of it is kept).
base::Status App::saveSplitTunnelRulesLocked() {
    const RulesFile file = splitTunnelRulesFile(configDir);
    if (engineLocked()) return saveEngineRulesLocked(file, routingRulesFile(configDir));
    auto saved = readRules(file);
    return writeRules(file, saved ? *saved : std::vector<client::RoutingRule>{}, "[]");
}

// The caller holds mu. The file is read before the engine is looked up, so a file that cannot be
// read is reported even without a session, and then no rule reaches the engine.
base::Status App::applySplitTunnelRulesLocked() {
    auto rules = readRules(splitTunnelRulesFile(configDir));
    if (!rules) return base::wrapf(rules.error(), "failed to load split tunnel rules");
    auto* engine = engineLocked();
    if (!engine) return base::errorf("VPN client not connected");
    engine->addRules(*rules);
    base::logf("[App] Applied {} split tunnel rules", rules->size());
    return {};
}

// Parsing comes before the lock, so a malformed rule is turned down without waiting for mu and
// without touching engine or file.
base::Status App::SetSplitTunnelRule(std::string ruleJson) {
    auto rule = client::parseRoutingRule(ruleJson);
    if (!rule) return base::wrapf(rule.error(), "failed to parse rule JSON");
    std::unique_lock lock(mu);
    // The engine has to change before the save, because with a session the save takes its rules
    // from there; the other way round the file would miss this rule.
    if (auto* engine = engineLocked()) {
        engine->AddRule(*rule);
        base::logf("[App] Added split tunnel rule: {} ({} -> {})", rule->ID, rule->Type, rule->Action);
    }
    return saveSplitTunnelRulesLocked();
}

base::Status App::RemoveSplitTunnelRule(std::string id) {
    std::unique_lock lock(mu);
    if (auto* engine = engineLocked()) {
        engine->RemoveRule(id);
        base::logf("[App] Removed split tunnel rule: {}", id);
    }
    return saveSplitTunnelRulesLocked();
}

// Lists what the file holds, not the engine, so it works without a session too. The shared lock
// lets readers run side by side but keeps out the setters, which save under the exclusive one.
base::Result<json> App::GetSplitTunnelRules() const {
    std::shared_lock lock(mu);
    auto rules = readRules(splitTunnelRulesFile(configDir));
    if (!rules) return rules.error();
    // Made an array up front: with no rules the page gets [] and not null.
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

// The detection result only goes to the log: the rules are added even when no Cisco VPN is found.
base::Status App::AddCiscoVPNRules() {
    std::unique_lock lock(mu);
    auto* engine = engineLocked();
    if (!engine) return base::errorf("VPN client not connected");
    const auto detection = platform::detectCiscoVPN();
    base::logf("[Cisco] Adding Cisco VPN compatibility rules (detected: {})", detection.detected);
    if (!detection.interfaces.empty())
        base::logf("[Cisco] Excluding traffic for Cisco interfaces: [{}]", fmt::join(detection.interfaces, " "));
    const auto rules = ciscoRules();
    for (const auto& rule : rules) {
        engine->AddRule(rule);
        base::logf("[Cisco] Added rule: {}", rule.ID);
    }
    base::logf("[Cisco] Added {} Cisco VPN compatibility rules", rules.size());
    return {};
}

base::Status App::RemoveCiscoVPNRules() {
    std::unique_lock lock(mu);
    auto* engine = engineLocked();
    if (!engine) return base::errorf("VPN client not connected");
    int removed = 0;
    for (const auto& rule : engine->GetRules()) {
        // Goes by the ID alone: "cisco-port-500" is removed and "my-cisco" stays, while a rule
        // from elsewhere whose ID has the prefix is removed as well.
        if (!rule.ID.starts_with("cisco-")) continue;
        engine->RemoveRule(rule.ID);
        base::logf("[Cisco] Removed rule: {}", rule.ID);
        ++removed;
    }
    base::logf("[Cisco] Removed {} Cisco VPN compatibility rules", removed);
    return {};
}

}  // namespace fernway::app
