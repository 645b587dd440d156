// The applications a Linux desktop shows: the desktop entry files of the XDG data directories.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/applications.h"

namespace fernway::platform {

// One desktop entry file: its name and the program of its Exec line, or nothing when it is not a
// shown application (another Type, NoDisplay or Hidden, no Name or no Exec).
std::optional<Program> parseDesktopEntry(std::string_view text);

// "applications" under $XDG_DATA_HOME (else ~/.local/share), then under each of $XDG_DATA_DIRS
// (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> applicationDirs();

}  // namespace fernway::platform
