// The application object the page talks to: the login session, the server list, the connection
// with its tunnel client, status and log, and the window and tray around them. One per process.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/app_options.h"
#include "app/connection_log.h"
#include "app/login_response.h"
#include "app/operation_binder.h"
#include "app/rendezvous.h"
#include "app/server_list.h"
#include "app/vpn_stats.h"
#include "base/error.h"
#include "client/client.h"
#include "backend_client/http_client.h"
#include "shell/call_target.h"
#include "shell/shell_context.h"

namespace fernway::app {

using json = nlohmann::json;

struct RulesFile;

class App final : public shell::CallTarget, public shell::Lifecycle {
public:
    // Directories, persisted settings, the server list, and the reset of a system proxy left on
    // by an earlier run.
    static std::unique_ptr<App> NewApp(AppOptions options = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // shell::CallTarget: the page's calls by name.
    base::Result<json> Call(std::string_view operation, const json& args) override;
    std::vector<std::string> OperationNames() const override;

    // Operations: every name Call accepts with the kind of each argument it takes and of its
    // answer, for checking the page's bridge against them. ServiceOperation (service_operation.h)
    // holds the rule for the operations that front a service of the tunnel client.
    struct OperationInfo {
        std::string name;
        std::vector<ArgumentKind> arguments;
        ResultKind result;
    };
    static std::vector<OperationInfo> OperationTable();
    friend class ServiceOperation;

    // shell::Lifecycle
    void OnStartup(shell::ShellContext context) override;
    void OnDomReady() override {}
    bool OnBeforeClose() override;

    // Window
    base::Status ShowWindow();
    base::Status HideWindow();
    base::Status QuitApplication();

    // Connect and disconnect
    base::Status Connect(json params);
    base::Status Disconnect();

    // Status, statistics and connection log
    json GetStatus();
    json GetStats() const { return stats.stats(); }
    void UpdateStats(std::uint64_t bytesSent, std::uint64_t bytesReceived, std::chrono::nanoseconds latency) {
        stats.update(bytesSent, bytesReceived, latency);
    }
    json GetConnectionLogs() const { return connectionLogs.entries(); }
    void addConnectionLog(std::string_view type, std::string_view message, std::string_view destAddr,
                          std::int64_t bytesUp, std::int64_t bytesDown);

    // Back-end session
    LoginResponse ClientLogin(std::string serverURL, std::string username, std::string password,
                              const json& deviceInfo);
    base::Status RefreshAuthToken();
    void StopTokenRefresh();
    base::Result<json> GetClientConfig(const std::string& serverURL, const std::string& token);
    base::Result<std::string> GetVersionToken(const std::string& serverURL);
    base::Result<backend_client::HttpResponse> AuthenticatedRequest(const std::string& method, const std::string& path,
                                                         std::optional<std::string> body);

    // Server list
    ServerList& servers() { return serverList; }

    // System proxy
    base::Status SetSystemProxy(bool enable);
    base::Result<bool> GetSystemProxyStatus();
    base::Status SetAutoSystemProxy(bool enabled);
    bool GetAutoSystemProxy() const;
    base::Status SetSystemProxyMode(std::string mode, json bypass, json direct);
    std::string GetSystemProxyMode() const;
    base::Status SetProxyMode(std::string mode);
    std::string GetProxyMode() const;
    // The bypass list, kept by the client and as "bypass-" routing rules.
    base::Status SetBypassList(json list);
    std::vector<std::string> GetBypassList() const;

    // Routing: the mode and rules survive in "routing.json" and "routing_rules.json" and apply
    // again on every connect; without a session, rule changes go to the file for the next one.
    base::Status SetRoutingMode(std::string mode);
    std::string GetRoutingMode() const;
    base::Status AddRoutingRule(std::string ruleJson);
    base::Status RemoveRoutingRule(std::string id);
    std::string GetRoutingRules();
    base::Status LoadGFWList(std::string text);
    bool GetAdaptiveRoutingStatus() const;
    base::Status SetAdaptiveRoutingEnabled(bool enabled);
    json GetRouteMetrics() const;

    // Split tunnelling ("split_tunnel_rules.json") and the Cisco AnyConnect compatibility rules.
    base::Status SetSplitTunnelRule(std::string ruleJson);
    base::Status RemoveSplitTunnelRule(std::string id);
    base::Result<json> GetSplitTunnelRules() const;
    base::Status AddCiscoVPNRules();
    base::Status RemoveCiscoVPNRules();

    // The Z-Aduza opening for the next connection, kept in "settings.json".
    base::Status SetZAduzaEnabled(bool enabled);
    bool GetZAduzaEnabled() const;
    // The vOD full tunnel instead of the SOCKS5 listener for the next connection, kept in "settings.json".
    base::Status SetVODEnabled(bool enabled);
    bool GetVODEnabled() const;

    // The remembered password of the sign-in screen, sealed with a per-user key.
    base::Result<std::string> ProtectSecret(const std::string& text) const;
    base::Result<std::string> UnprotectSecret(const std::string& sealed) const;

    const std::filesystem::path& settingsDir() const { return configDir; }
    bool connected() const;

private:
    explicit App(AppOptions options);

    void loadSettings();
    void loadRoutingMode();
    static void warnIfUnusable(const std::filesystem::path& settings);
    void resetSystemProxy();
    void setupTrayIcon();
    // Hides the window, or only minimises it when no tray host could bring it back. True when hidden.
    bool putWindowAway();
    void onTrayReady(shell::TrayIcon& tray);
    void quitFromTray();
    void exitProcessAfter(std::chrono::milliseconds delay, const char* line);

    base::Status testConnection(const json& params);
    void disconnectLocked();
    base::Status systemProxyOnLocked();
    // Routes a crashed vOD session left in the table; run once, before any connection.
    void resetLeftoverVODChanges();
    // The panel's settings and a registered key pair, written into the connection parameters.
    base::Status provisionVODLocked(json& params, const std::string& address);
    client::RoutingEngine* engineLocked();
    base::Status saveEngineRulesLocked(const RulesFile& primary, const RulesFile& other);
    base::Status saveRoutingRulesLocked();
    base::Status changeSavedRoutingRules(const std::function<void(std::vector<client::RoutingRule>&)>& change);
    base::Status saveSplitTunnelRulesLocked();
    base::Status applySplitTunnelRulesLocked();
    // The saved routing rules, then the split-tunnel rules, into the new session's engine.
    void applySavedRulesLocked();
    void startTokenRefresh();
    boost::asio::awaitable<void> tokenRefreshLoop(std::stop_token stop);

    // Pings, the check before connecting and the token refresh run here rather than on threads of
    // their own. First member, so it is created first and joined last.
    boost::asio::thread_pool executor;
    AppOptions options;
    std::optional<shell::ShellContext> ctx;  // set by OnStartup; absent when running headless
    mutable std::shared_mutex mu;            // connection state, tokens and flags
    std::unique_ptr<client::Client> vpnClient;
    bool isConnected = false;
    VPNStats stats;
    std::string authToken;
    std::string refreshToken;
    std::string authUserID;
    std::string authUsername;
    std::string authServerURL;
    Rendezvous tokenRefreshStop;       // reaches a refresh task only while it waits
    std::stop_source refreshTasksEnd;  // the App going away: every refresh task ends at its next wait
    ConnectionLog connectionLogs;
    std::string routingMode = "smart";
    std::filesystem::path configDir;
    std::filesystem::path profilesDir;
    ServerList serverList;
    bool autoSystemProxy = true;
    bool zAduzaEnabled = false;
    bool vODEnabled = false;
    std::vector<std::jthread> stoppingClients;  // Disconnect's stop tasks, under mu
    std::mutex trayMu;  // guards trayInitialized
    bool trayInitialized = false;
    std::once_flag trayQuit;
};

}  // namespace fernway::app
