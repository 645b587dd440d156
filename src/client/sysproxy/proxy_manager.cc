/*
 * Switches the desktop's proxy values between the local bridge and off, through a settings object
 * that it opens anew for each operation. A switch writes the values, asks the desktop to refresh
 * and only then updates the shared flag. Cleaning up after an earlier run reads the values first,
 * and reuses the same switch when they still name the bridge.
 */
#include "client/sysproxy/proxy_manager.h"

#include "base/log.h"

namespace fernway::client {

using platform::SystemProxySettings;

ProxyManager::ProxyManager(std::shared_ptr<SystemProxySettings> desktop) : settings(std::move(desktop)) {}

base::Status ProxyManager::SetSystemProxy(bool enable) {
    {
        // The enclosing block ends the key's lifetime before refresh() is called.
        auto key = settings->open(SystemProxySettings::Access::write);
        if (!key) return base::wrapf(key.error(), "failed to open registry key");
        if (enable) {
            // The address is written before ProxyEnable, so the proxy is not turned on while an
            // older address is still in place.
            if (auto done = (*key)->setString("ProxyServer", kProxyServerValue); !done)
                return base::wrapf(done.error(), "failed to set ProxyServer");
            if (auto done = (*key)->setInteger("ProxyEnable", 1); !done) return base::wrapf(done.error(), "failed to enable proxy");
            // The one write whose failure is only logged: the proxy works without the exceptions
            // list, so the switch carries on.
            if (auto done = (*key)->setString("ProxyOverride", kProxyOverrideValue); !done)
                base::logf("[Proxy] Warning: failed to set ProxyOverride: {}", done.error());
            base::logf("[Proxy] Windows registry updated: enabled (HTTP proxy bridge on 127.0.0.1:8888)");
        } else {
            if (auto done = (*key)->setInteger("ProxyEnable", 0); !done) return base::wrapf(done.error(), "failed to disable proxy");
            base::logf("[Proxy] Windows registry updated: disabled");
        }
    }
    if (auto refreshed = settings->refresh(); !refreshed)
        return base::wrapf(refreshed.error(), "failed to refresh system settings");
    isEnabled = enable;
    return {};
}

base::Result<bool> ProxyManager::GetStatus() {
    auto key = settings->open(SystemProxySettings::Access::read);
    if (!key) return base::wrapf(key.error(), "failed to open registry key");
    auto enable = (*key)->getInteger("ProxyEnable");
    if (!enable) return enable.error();
    // Reading also corrects the flag, so a change made outside this object shows up in IsEnabled.
    // A value other than 1 counts as off.
    isEnabled = *enable == 1;
    return isEnabled.load();
}

base::Result<bool> ProxyManager::resetLeftover() {
    auto enabled = GetStatus();
    if (!enabled) return enabled.error();
    if (*enabled && pointsAtBridge()) {
        if (auto done = SetSystemProxy(false); !done) return done.error();
        return true;
    }
    // Switched off in the values while the desktop still held some of ours: a run killed in the
    // middle of a switch.
    return settings->recover();
}

// Compares the whole string, and a key or value that cannot be read counts as no, so resetLeftover
// does not switch off a proxy it cannot identify.
bool ProxyManager::pointsAtBridge() {
    auto key = settings->open(SystemProxySettings::Access::read);
    if (!key) return false;
    auto server = (*key)->getString("ProxyServer");
    return server && *server == kProxyServerValue;
}

}  // namespace fernway::client
