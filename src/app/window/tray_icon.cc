/*
 * Picks the tray image, preferring the one linked into the program and otherwise searching by the
 * executable's location, not the working directory.
 */
#include "app/window/tray_icon.h"

#include <filesystem>

#include "base/file.h"
#include "platform/executable.h"

extern const unsigned char fernway_tray_icon[];
extern const std::size_t fernway_tray_icon_size;

namespace fernway::app {

base::Result<std::vector<std::uint8_t>> loadTrayIcon() {
    if (fernway_tray_icon_size > 0) return std::vector<std::uint8_t>(fernway_tray_icon, fernway_tray_icon + fernway_tray_icon_size);
    const auto executable = platform::executablePath();
    if (!executable) return executable.error();
    const auto dir = executable->parent_path();
    // For /opt/app/bin/fernway these are /opt/app/bin/icon.png and /opt/app/linux/icon.png.
    for (const auto& candidate : {dir / "icon.png", dir.parent_path() / "linux" / "icon.png"}) {
        // The limit is 4 MiB. A failed read only moves on to the next candidate.
        if (auto bytes = base::readFile(candidate.string(), 4 << 20); bytes)
            return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
    }
    return std::vector<std::uint8_t>{};
}

}  // namespace fernway::app
