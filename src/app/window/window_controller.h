// The window and the tray around the page: showing, hiding and quitting, and the tray icon with
// its menu. Closing the window only puts it away; the tray's "Выход" and QuitApplication end the
// process, disconnecting first.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>

#include "app/connection/connection_controller.h"
#include "app/operations/operation_binder.h"
#include "app/proxy/system_proxy_controller.h"
#include "shell/shell_context.h"

namespace fernway::app {

class WindowController {
public:
    WindowController(ConnectionController& connection, SystemProxyController& systemProxy,
                     std::function<void(int)> exitProcess);

    // The shell is up: the tray comes next.
    void attach(shell::ShellContext context);
    // Answers true: the window is put away, never closed.
    bool beforeClose();

    base::Status ShowWindow();
    base::Status HideWindow();
    base::Status QuitApplication();

    static std::span<const Operation<WindowController>> operations();

private:
    void setupTrayIcon();
    // Hides the window, or only minimises it when no tray host could bring it back. True when hidden.
    bool putWindowAway();
    void onTrayReady(shell::TrayIcon& tray);
    void quitFromTray();
    void exitProcessAfter(std::chrono::milliseconds delay, const char* line);

    ConnectionController& connection;
    SystemProxyController& systemProxy;
    const std::function<void(int)> exitProcess;
    std::optional<shell::ShellContext> ctx;  // set by attach; absent when running headless
    std::mutex trayMu;                       // guards trayInitialized
    bool trayInitialized = false;
    std::once_flag trayQuit;
};

}  // namespace fernway::app
