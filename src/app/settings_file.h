// The shared "settings.json": one object whose boolean members belong to different owners.
// Every writer reads the object, sets its own member and writes the whole object back, so
// members it does not know survive.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace fernway::app {

// The member's value; nothing when the file is missing, unreadable or not a JSON object, or
// when the member is missing or not a boolean.
std::optional<bool> readSettingsFlag(const std::filesystem::path& file, std::string_view member);

// Sets one member and rewrites the file atomically with permissions 0644: members in ascending
// order of their names, two-space indentation, no final line break. A file that cannot be read
// or decoded counts as an empty object.
base::Status writeSettingsFlag(const std::filesystem::path& file, std::string_view member, bool value);

}  // namespace fernway::app
