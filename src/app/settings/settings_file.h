// The shared "settings.json": one object whose members (switches and a port) belong to different owners.
// Every writer reads the object, sets its own member and writes the whole object back, so
// members it does not know survive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace fernway::app {

// The member's value; nothing when the file is missing, unreadable or not a JSON object, or
// when the member is missing or not a boolean.
std::optional<bool> readSettingsFlag(const std::filesystem::path& file, std::string_view member);
// The same for a port: nothing as well when the member is not a whole number from 1 to 65535.
std::optional<std::uint16_t> readSettingsPort(const std::filesystem::path& file, std::string_view member);

// Sets one member and rewrites the file atomically with permissions 0644: members in ascending
// order of their names, two-space indentation, no final line break. A file that cannot be read
// or decoded counts as an empty object, once a copy of it is kept (keepUnreadableCopy); when no
// copy can be made, nothing is written.
base::Status writeSettingsFlag(const std::filesystem::path& file, std::string_view member, bool value);
base::Status writeSettingsPort(const std::filesystem::path& file, std::string_view member, std::uint16_t port);

}  // namespace fernway::app
