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
    // Saved first: when the save fails the value stays as it was, so what is read is what a
    // restart would read.
    base::Status set(bool value);

private:
    const std::filesystem::path file;
    const std::string member;
    mutable std::mutex mu;  // guards value and orders the saves
    bool value;
};

}  // namespace fernway::app
