// The application object the page talks to, as a composition: it builds the area controllers in
// the order they depend on each other, tells the connection which of them take part in every
// session, and gathers their rows of the operation table. Each controller owns its state, its lock
// and its operations; the App owns only their lifetimes. One per process.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/account/account_controller.h"
#include "app/app_options.h"
#include "app/camouflage/camouflage_controller.h"
#include "app/connection/connection_controller.h"
#include "app/connection/connection_log.h"
#include "app/operations/operation_table.h"
#include "app/protection/protection_controller.h"
#include "app/proxy/system_proxy_controller.h"
#include "app/routing/routing_controller.h"
#include "app/servers/servers_controller.h"
#include "app/settings/secret_box.h"
#include "app/vod/vod_controller.h"
#include "app/window/window_controller.h"
#include "shell/call_target.h"
#include "shell/shell_context.h"

namespace fernway::app {

using json = nlohmann::json;

class App final : public shell::CallTarget, public shell::Lifecycle {
public:
    // Directories, persisted settings, the server list, and the reset of what an earlier run left
    // behind (a system proxy pointing at us, vOD routes and resolver settings).
    static std::unique_ptr<App> NewApp(AppOptions options = {});
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // shell::CallTarget: the page's calls by name.
    base::Result<json> Call(std::string_view operation, const json& args) override;
    std::vector<std::string> OperationNames() const override;
    // Every operation with the number of arguments it takes, for checking the page's bridge.
    static std::vector<OperationInfo> OperationTable();

    // shell::Lifecycle
    void OnStartup(shell::ShellContext context) override;
    void OnDomReady() override {}
    bool OnBeforeClose() override { return window.beforeClose(); }

    ConnectionController& connection() { return connectionController; }
    AccountController& account() { return accountController; }
    ServersController& servers() { return serversController; }
    RoutingController& routing() { return routingController; }
    SystemProxyController& systemProxy() { return systemProxyController; }
    ProtectionController& protection() { return protectionController; }
    CamouflageController& camouflage() { return camouflageController; }
    VodController& vod() { return vodController; }
    WindowController& windows() { return window; }

    const std::filesystem::path& settingsDir() const { return configDir; }
    bool connected() const { return connectionController.connected(); }

private:
    explicit App(AppOptions options);
    void loadSettings();

    // The areas whose rows make up the operation table, in the table's order.
    static constexpr auto areas() {
        return std::make_tuple(&App::window, &App::connectionController, &App::accountController,
                               &App::serversController, &App::systemProxyController, &App::routingController,
                               &App::vodController, &App::secrets, &App::protectionController,
                               &App::camouflageController);
    }
    template <class Member>
    struct AreaOf;
    template <class Area>
    struct AreaOf<Area App::*> {
        using type = Area;
    };

    // Pings, the check before connecting and the token refresh run here rather than on threads of
    // their own. First member, so it is created first and joined last.
    boost::asio::thread_pool executor;
    AppOptions options;
    std::filesystem::path configDir;
    ConnectionLog connectionLog;
    std::shared_ptr<ServerIdentities> identities;
    ConnectionController connectionController;
    AccountController accountController;
    ServersController serversController;
    RoutingController routingController;
    SystemProxyController systemProxyController;
    ProtectionController protectionController;
    CamouflageController camouflageController;
    VodController vodController;
    WindowController window;
    SecretBox secrets;
    OperationsByName table;
};

}  // namespace fernway::app
