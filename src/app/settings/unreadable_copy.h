// A settings file the program cannot read is the user's, most likely a hand edit with a typo:
// before the program writes its own values over it, the file is kept beside it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace fernway::app {

// Copies `file` to the same name with ".unreadable" added (0600, replacing an older copy) and
// logs where; `what` names the file in the log line and the error ("settings", "servers").
// Fails when the copy cannot be made, and then the file must not be replaced.
base::Status keepUnreadableCopy(const std::filesystem::path& file, std::string_view what);

}  // namespace fernway::app
