/*
 * Turns the desktop's system proxy on and off for the VPN session: on request, when a session
 * starts and when it stops. Turning on goes through turnOn, which first requires the session's
 * HTTP bridge to be running; turning off has no such condition. The saved auto setting decides
 * only whether started turns the proxy on, and stopping turns it off regardless. resetSystemProxy
 * can also work without a session, to undo what an earlier run left behind.
 */
#include "app/proxy/system_proxy_controller.h"

#include <array>

#include "app/connection/service_operation.h"
#include "base/log.h"
#include "client/client.h"

namespace fernway::app {
namespace {

constexpr std::string_view kNoProxyManager = "proxy manager is not initialized";

std::shared_ptr<client::ProxyManager> proxyManager(client::Client& session) {
    return session.service<client::ProxyManager>();
}

using Rows = RowsOf<SystemProxyController>;

// The four mode methods are defined in proxy_modes.cc but bound here, as the controller has a
// single set of rows.
constexpr std::array kOperations = {
    Rows::bind<&SystemProxyController::SetSystemProxy>("SetSystemProxy"),
    Rows::bind<&SystemProxyController::GetSystemProxyStatus>("GetSystemProxyStatus"),
    Rows::bind<&SystemProxyController::SetAutoSystemProxy>("SetAutoSystemProxy"),
    Rows::bind<&SystemProxyController::GetAutoSystemProxy>("GetAutoSystemProxy"),
    Rows::bind<&SystemProxyController::SetSystemProxyMode>("SetSystemProxyMode"),
    Rows::bind<&SystemProxyController::GetSystemProxyMode>("GetSystemProxyMode"),
    Rows::bind<&SystemProxyController::SetProxyMode>("SetProxyMode"),
    Rows::bind<&SystemProxyController::GetProxyMode>("GetProxyMode"),
};

}  // namespace

std::span<const Operation<SystemProxyController>> SystemProxyController::operations() { return kOperations; }

// autoSystemProxy takes its path from the member settingsDir, because dir has been moved from by
// then. Members are initialised in the order of their declaration, so settingsDir must stay
// declared before autoSystemProxy.
SystemProxyController::SystemProxyController(const ConnectionController& session, std::filesystem::path dir,
                                             std::shared_ptr<platform::SystemProxySettings> proxySettings,
                                             ConnectionLog& connectionLog)
    : connection(session),
      settingsDir(std::move(dir)),
      settings(std::move(proxySettings)),
      log(connectionLog),
      autoSystemProxy(settingsDir / "settings.json", "auto_system_proxy", true) {}

void SystemProxyController::load() {
    if (auto saved = autoSystemProxy.load()) base::logf("[App] Loaded auto system proxy setting: {}", *saved);
}

void SystemProxyController::resetSystemProxy() {
    base::logf("[App] Resetting system proxy...");
    // A live session is asked first, and its success ends the reset. When it fails, or there is no
    // session, control falls through to the leftover check below.
    if (const auto session = connection.session()) {
        if (auto off = session->SetSystemProxy(false); off) {
            base::logf("[App] System proxy reset via client");
            return;
        } else {
            base::logf("[App] Warning: failed to reset system proxy via client: {}", off.error());
        }
    }
    // This manager is a local one because there may be no session to borrow one from. Settings
    // given to the constructor win over the platform's own.
    client::ProxyManager manager(settings ? settings : platform::systemProxySettings());
    // There are three outcomes: an error, true when settings were put back, and false when nothing
    // was left over, which gets no line of its own.
    if (auto reset = manager.resetLeftover(); !reset)
        base::logf("[App] Warning: failed to reset the system proxy an earlier run left: {}", reset.error());
    else if (*reset)
        base::logf("[App] Put back the desktop's proxy settings that an earlier run left pointing at us");
    base::logf("[App] Attempted to reset Windows proxy");
    base::logf("[App] System proxy reset completed");
}

base::Status SystemProxyController::turnOn(client::Client& session) {
    // Without a running bridge the desktop would send its traffic to a port where nothing of ours
    // answers. A null bridge counts as not running.
    const auto* bridge = session.GetHTTPBridge();
    auto on = bridge && bridge->IsRunning() ? session.SetSystemProxy(true)
                                            : base::Status(base::errorf(
                                                  "the HTTP proxy bridge is not running (is port 8888 taken by another "
                                                  "program?)"));
    // Recorded here so that every caller of turnOn, by hand or automatic, leaves the failure in
    // the connection log.
    if (!on) log.add("error", "System proxy not enabled: " + on.error().text(), "", 0, 0);
    return on;
}

base::Status SystemProxyController::SetSystemProxy(bool enable) {
    return ServiceOperation::set(connection, kNoProxyManager, proxyManager, [&](client::ProxyManager& manager) {
        // Only turning on needs the bridge check, so turning off goes straight to the manager and
        // works with the bridge down.
        auto status = enable ? turnOn(*connection.session()) : manager.SetSystemProxy(false);
        if (!status && enable) base::logf("[App] System proxy note: {}", status.error());
        return status;
    });
}

base::Result<bool> SystemProxyController::GetSystemProxyStatus() {
    return ServiceOperation::get(
        connection, proxyManager, [](client::ProxyManager& manager) { return manager.GetStatus(); }, false);
}

base::Status SystemProxyController::SetAutoSystemProxy(bool enabled) { return autoSystemProxy.set(enabled); }

bool SystemProxyController::GetAutoSystemProxy() const { return autoSystemProxy.get(); }

// Returns nothing, so a proxy that cannot be enabled is logged and does not reach the caller as a
// failed start.
void SystemProxyController::started(client::Client& session) {
    if (!autoSystemProxy.get()) return;
    // The full tunnel carries every application already; the bridge the proxy would name is not running.
    if (session.IsFullTunnel()) {
        base::logf("[App] System proxy left off: the vOD tunnel carries all traffic");
        return;
    }
    base::logf("[App] Auto-enabling system proxy...");
    if (auto on = turnOn(session); on)
        base::logf("[App] System proxy enabled automatically");
    else
        base::logf("[App] Warning: failed to enable system proxy automatically: {}", on.error());
}

// The auto setting is not consulted, since the proxy may have been turned on by hand. A failure is
// only reported, so stopping can go on.
void SystemProxyController::stopping(client::Client& session) {
    if (auto off = session.SetSystemProxy(false); !off)
        base::guif("Warning: failed to disable system proxy: {}", off.error());
}

}  // namespace fernway::app
