// The tray icon's image.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"

namespace fernway::app {

// The first image found: the one built into the program, then "icon.png" beside the executable,
// then "linux/icon.png" below the executable's parent directory. No data and no error when
// none can be read; an error only when the executable's own path cannot be found.
base::Result<std::vector<std::uint8_t>> loadTrayIcon();

}  // namespace fernway::app
