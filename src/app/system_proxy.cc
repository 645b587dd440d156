// The page's switches for the system proxy: on and off while connected, and whether connecting
// turns it on by itself (remembered in the shared settings file).
#include "app/app.h"
#include "app/service_operation.h"
#include "app/settings_file.h"
#include "base/log.h"

namespace fernway::app {
namespace {

constexpr std::string_view kNoProxyManager = "proxy manager is not initialized";
std::shared_ptr<client::ProxyManager> proxyFronted(client::Client& vpn) { return vpn.service<client::ProxyManager>(); }

}  // namespace

base::Status App::SetSystemProxy(bool enable) {
    return ServiceOperation::set(*this, kNoProxyManager, proxyFronted, [this, enable](client::ProxyManager& manager) {
        auto status = enable ? systemProxyOnLocked() : manager.SetSystemProxy(false);
        if (!status && enable) base::logf("[App] System proxy note: {}", status.error());
        return status;
    });
}

// The system proxy sends applications to the bridge's fixed port; without the bridge listening
// there it would send them to whatever else holds the port, or nowhere.
base::Status App::systemProxyOnLocked() {
    const auto* bridge = vpnClient->GetHTTPBridge();
    auto on = bridge && bridge->IsRunning()
                  ? vpnClient->SetSystemProxy(true)
                  : base::Status(base::errorf("the HTTP proxy bridge is not running (is port 8888 taken by another program?)"));
    if (!on) addConnectionLog("error", "System proxy not enabled: " + on.error().text(), "", 0, 0);
    return on;
}

base::Result<bool> App::GetSystemProxyStatus() {
    return ServiceOperation::get(
        *this, proxyFronted, [](client::ProxyManager& manager) { return manager.GetStatus(); }, false);
}

base::Status App::SetAutoSystemProxy(bool enabled) {
    std::unique_lock lock(mu);
    autoSystemProxy = enabled;
    return writeSettingsFlag(configDir / "settings.json", "auto_system_proxy", enabled);
}

bool App::GetAutoSystemProxy() const {
    std::shared_lock lock(mu);
    return autoSystemProxy;
}

}  // namespace fernway::app
