// The page's switches for the system proxy: on and off while connected, and whether connecting
// turns it on by itself (remembered in the shared settings file).
#include "app/app.h"
#include "app/service_operation.h"
#include "app/settings_file.h"
#include "base/log.h"

namespace fernway::app {
namespace {

// The client hands both calls to its proxy manager and answers with this text when it has none,
// so the client itself is what the two operations front.
constexpr std::string_view kNoProxyManager = "proxy manager is not initialized";
client::Client* proxyFronted(client::Client& vpn) { return &vpn; }

}  // namespace

base::Status App::SetSystemProxy(bool enable) {
    return ServiceOperation::set(*this, kNoProxyManager, proxyFronted, [enable](client::Client& vpn) {
        auto status = vpn.SetSystemProxy(enable);
        if (!status && enable) base::logf("[App] System proxy note: {}", status.error());
        return status;
    });
}

base::Result<bool> App::GetSystemProxyStatus() {
    return ServiceOperation::get(
        *this, proxyFronted, [](client::Client& vpn) { return vpn.GetSystemProxyStatus(); }, false);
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
