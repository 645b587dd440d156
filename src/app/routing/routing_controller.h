// The page's routing: the mode and the user's rules, kept in "routing.json" and
// "routing_rules.json"; split tunnelling, kept in "split_tunnel_rules.json"; the bypass list; the GFWList import,
// adaptive routing and its route metrics, and the Cisco AnyConnect compatibility rules. Every
// new session's routing engine gets the mode, then the saved rules, then the split-tunnel rules;
// without a session, rule changes go to the files for the next one.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/connection/connection_controller.h"
#include "app/connection/session_participant.h"
#include "app/routing/rules_file.h"
#include "client/routing/routing_engine.h"

namespace fernway::app {

class RoutingController final : public SessionParticipant {
public:
    RoutingController(const ConnectionController& connection, std::filesystem::path settingsDir);
    // The saved mode; "adaptive" is not taken back: it starts from "smart" again on every run.
    void load();

    base::Status SetRoutingMode(std::string mode);
    std::string GetRoutingMode() const;
    base::Status AddRoutingRule(std::string ruleJson);
    base::Status RemoveRoutingRule(std::string id);
    std::string GetRoutingRules();
    base::Status LoadGFWList(std::string text);
    bool GetAdaptiveRoutingStatus() const;
    base::Status SetAdaptiveRoutingEnabled(bool enabled);
    nlohmann::json GetRouteMetrics() const;

    base::Status SetSplitTunnelRule(std::string ruleJson);
    base::Status RemoveSplitTunnelRule(std::string id);
    base::Result<nlohmann::json> GetSplitTunnelRules() const;
    // The bypass list, kept by the client and as "bypass-" routing rules.
    base::Status SetBypassList(std::vector<std::string> entries);
    std::vector<std::string> GetBypassList() const;
    base::Status AddCiscoVPNRules();
    base::Status RemoveCiscoVPNRules();
    // Each rule of the local list and of the built-in table, with "source" "local" or "builtin",
    // for the page to show read-only beside the user's own.
    static nlohmann::json GetBuiltInRoutingRules();

    void started(client::Client& client) override;

    static std::span<const Operation<RoutingController>> operations();

private:
    // The running session and its engine, or nulls.
    struct Engine {
        std::shared_ptr<client::Client> session;
        client::RoutingEngine* engine = nullptr;
        explicit operator bool() const { return engine != nullptr; }
        client::RoutingEngine* operator->() const { return engine; }
    };
    Engine running() const;
    // Both files are given the engine's list whichever one is saved (see the .cc). Called with `mu` held.
    base::Status saveEngineRules(client::RoutingEngine& engine, const RulesFile& primary, const RulesFile& other);
    base::Status changeSavedRules(const RulesFile& file, std::string_view emptyText,
                                  const std::function<void(std::vector<client::RoutingRule>&)>& change);
    void applySavedRules(client::RoutingEngine& engine);

    const ConnectionController& connection;
    const std::filesystem::path settingsDir;
    mutable std::mutex mu;  // guards routingMode and orders the changes of the rules files
    std::string routingMode = "smart";
};

}  // namespace fernway::app
