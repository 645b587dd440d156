// One switch of the shared "settings.json", read once at start and written on every change.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace fernway::app {

class SavedFlag {
public:
    SavedFlag(std::filesystem::path settingsFile, std::string member, bool initial);

    // The saved value, which then holds; nothing (and the initial value kept) when the file has none.
    std::optional<bool> load();
    bool get() const;
    // The value holds from now on even when the save fails; the error says it will not survive a restart.
    base::Status set(bool value);

private:
    const std::filesystem::path file;
    const std::string member;
    mutable std::mutex mu;  // guards value and orders the saves
    bool value;
};

}  // namespace fernway::app
