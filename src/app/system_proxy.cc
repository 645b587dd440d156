// The page's switches for the system proxy: on and off while connected, and whether connecting
// turns it on by itself (remembered in the shared settings file).
#include "app/app.h"
#include "app/settings_file.h"
#include "base/log.h"

namespace fernway::app {

base::Status App::SetSystemProxy(bool enable) {
    std::shared_lock lock(mu);
    if (!isConnected || !vpnClient) return base::errorf("VPN client is not connected");
    auto status = vpnClient->SetSystemProxy(enable);
    if (!status && enable) base::logf("[App] System proxy note: {}", status.error());
    return status;
}

base::Result<bool> App::GetSystemProxyStatus() {
    std::shared_lock lock(mu);
    if (!isConnected || !vpnClient) return false;
    return vpnClient->GetSystemProxyStatus();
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
