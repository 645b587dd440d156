// The Linux system proxy: the values live in the per-user store and are applied to GNOME's
// proxy settings over the desktop session bus.
#pragma once

#include <filesystem>

#include "platform/linux/desktop_proxy_switch.h"
#include "platform/linux/settings_store.h"
#include "platform/system_proxy_settings.h"

namespace fernway::platform {

class LinuxSystemProxySettings final : public SystemProxySettings {
public:
    explicit LinuxSystemProxySettings(std::filesystem::path storePath) : store(std::move(storePath)) {}

    base::Result<std::unique_ptr<ProxySettingsKey>> open(Access access) override;
    // Enabled: records in the store which of GNOME's proxy settings are the user's and what is
    // about to be written, then points them at the stored proxy. Disabled: puts the user's values
    // back where ours still stand and forgets the record; with none recorded the desktop is not
    // ours to change. Fails, naming what is missing, when there is no session bus or no GNOME
    // proxy schema to change.
    base::Status refresh() override;
    // With a record left (a run ended in the middle of either switch, or while switched on),
    // does what disabling does.
    base::Result<bool> recover() override;

private:
    static base::Status desktopReachable();
    static ProxyValues storedProxy(ProxySettingsKey& key);
    static base::Result<DesktopSwitch> switchRecord(ProxySettingsKey& key);
    static base::Status putBack(ProxySettingsKey& key);

    SettingsStore store;
};

}  // namespace fernway::platform
