/*
 * Keeps one boolean in memory beside its copy in the settings file, so get answers under the mutex
 * without touching the disk.
 */
#include "app/settings/saved_flag.h"

#include "app/settings/settings_file.h"

namespace fernway::app {

SavedFlag::SavedFlag(std::filesystem::path settingsFile, std::string name, bool initial)
    : file(std::move(settingsFile)), member(std::move(name)), value(initial) {}

std::optional<bool> SavedFlag::load() {
    auto saved = readSettingsFlag(file, member);
    std::lock_guard lock(mu);
    if (saved) value = *saved;
    return saved;
}

bool SavedFlag::get() const {
    std::lock_guard lock(mu);
    return value;
}

base::Status SavedFlag::set(bool wanted) {
    std::lock_guard lock(mu);
    // A failed Status converts to false, so this returns before value changes.
    if (auto saved = writeSettingsFlag(file, member, wanted); !saved) return saved;
    value = wanted;
    return {};
}

}  // namespace fernway::app
