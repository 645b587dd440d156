// The desktop window: GTK 3 with a WebKitGTK view showing the embedded page, the page's bridge
// to the application, and the tray.
#pragma once

#include <filesystem>
#include <string>

#include "base/error.h"
#include "shell/call_target.h"
#include "shell/page_assets.h"
#include "shell/shell_context.h"

namespace fernway::shell {

struct ShellOptions {
    std::string title = "Fernway";
    int width = 1200, height = 800, minWidth = 800, minHeight = 600;  // on a white background
    // The web view's storage (the page's localStorage persists here); empty keeps nothing on disk.
    std::filesystem::path dataDir;
    // Lets WebKitWebDriver drive the window (webkit2gtk-driver, "--automation").
    bool automation = false;
    PageLookup pages = findPageFile;
};

// Shows the window and runs until WindowControl::Quit, SIGTERM or SIGINT, then returns success.
// Fails without aborting when there is no display.
base::Status RunShell(const ShellOptions& options, CallTarget& target, Lifecycle& lifecycle);

}  // namespace fernway::shell
