// The Linux system proxy: the values live in the per-user store; when a desktop session bus is
// reachable they are also applied to GNOME's proxy settings.
#pragma once

#include <filesystem>

#include "platform/linux/settings_store.h"
#include "platform/system_proxy_settings.h"

namespace fernway::platform {

class LinuxSystemProxySettings final : public SystemProxySettings {
public:
    explicit LinuxSystemProxySettings(std::filesystem::path storePath) : store(std::move(storePath)) {}

    base::Result<std::unique_ptr<ProxySettingsKey>> open(Access access) override;
    // Without a reachable session bus, or without GNOME's proxy schema, there is nobody to tell
    // and the stored values are all there is.
    base::Status refresh() override;

private:
    SettingsStore store;
};

}  // namespace fernway::platform
