// The Linux system proxy: the values live in the per-user store and are applied to GNOME's
// proxy settings over the desktop session bus.
#pragma once

#include <filesystem>

#include "platform/linux/settings_store.h"
#include "platform/system_proxy_settings.h"

namespace fernway::platform {

class LinuxSystemProxySettings final : public SystemProxySettings {
public:
    explicit LinuxSystemProxySettings(std::filesystem::path storePath) : store(std::move(storePath)) {}

    base::Result<std::unique_ptr<ProxySettingsKey>> open(Access access) override;
    // Enabled: saves GNOME's proxy settings in the store unless they are saved already, then
    // points them at the stored proxy. Disabled: puts the saved settings back and forgets them;
    // with none saved the desktop is not ours to change. Fails, naming what is missing, when
    // there is no session bus or no GNOME proxy schema to change.
    base::Status refresh() override;

private:
    SettingsStore store;
};

}  // namespace fernway::platform
