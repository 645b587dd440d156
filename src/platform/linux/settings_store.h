// The per-user proxy values on Linux: a small JSON object in a file, replaced whole on each write.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/system_proxy_settings.h"

namespace fernway::platform {

class SettingsStore {
public:
    explicit SettingsStore(std::filesystem::path path) : file(std::make_shared<File>(std::move(path))) {}

    // "$XDG_CONFIG_HOME/fernway/proxy_settings.json", $XDG_CONFIG_HOME defaulting to ~/.config.
    static base::Result<std::filesystem::path> defaultPath();

    // A missing file holds the values of a fresh user profile: the proxy switched off.
    // The key stays usable after the store goes away.
    base::Result<std::unique_ptr<ProxySettingsKey>> open();

private:
    class Key;
    struct File {
        explicit File(std::filesystem::path p) : path(std::move(p)) {}
        const std::filesystem::path path;
        std::mutex writeMutex;  // read-modify-write of the file by this process, one at a time
    };

    std::shared_ptr<File> file;
};

}  // namespace fernway::platform
