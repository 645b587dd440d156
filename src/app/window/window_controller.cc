/*
 * Hides and restores the main window, runs the tray icon with its menu, and shuts the program
 * down. attach supplies the shell context and starts the tray; before that, showing and hiding
 * change nothing. Closing the window only puts it away, while quitting comes either from the tray
 * menu or through QuitApplication. Both of these disconnect a live session first and share
 * trayQuit, so the tray is told to quit once even if both run.
 */
#include "app/window/window_controller.h"

#include <array>
#include <thread>

#include "app/window/tray_icon.h"
#include "base/log.h"

namespace fernway::app {
namespace {

// The two parts are joined by the compiler, so the macro has to be a string literal.
constexpr const char* kTrayTooltip = "Fernway - " FERNWAY_TRAY_TAGLINE;

using Rows = RowsOf<WindowController>;

constexpr std::array kOperations = {
    Rows::bind<&WindowController::ShowWindow>("ShowWindow"),
    Rows::bind<&WindowController::HideWindow>("HideWindow"),
    Rows::bind<&WindowController::QuitApplication>("QuitApplication"),
};

}  // namespace

std::span<const Operation<WindowController>> WindowController::operations() { return kOperations; }

WindowController::WindowController(ConnectionController& session, SystemProxyController& proxy,
                                   std::function<void(int)> exit)
    : connection(session), systemProxy(proxy), exitProcess(std::move(exit)) {}

void WindowController::attach(shell::ShellContext context) {
    ctx.emplace(context);
    setupTrayIcon();
}

bool WindowController::beforeClose() {
    base::logf("[Tray] OnBeforeClose called - minimizing to tray instead of closing");
    if (putWindowAway())
        base::logf("[Tray] Window hidden, preventing close");
    else
        base::logf("[Tray] No system tray host; window minimised instead of hidden");
    // True whether the window was hidden or only minimised; the result of putWindowAway just picks
    // the log line.
    return true;
}

bool WindowController::putWindowAway() {
    // False is kept for a missing tray host; without a context there is no window to lose.
    if (!ctx) return true;
    ctx->window.Minimise();
    // Hidden with no tray icon to show it again, the window would be lost while the tunnel and
    // the system proxy stay on: it stays minimised where the desktop can still restore it.
    if (!ctx->tray.HasHost()) return false;
    ctx->window.Hide();
    return true;
}

base::Status WindowController::ShowWindow() {
    if (ctx) {
        // Undoes both steps of putWindowAway, which minimises the window and then hides it.
        ctx->window.Show();
        ctx->window.Unminimise();
    }
    return {};
}

base::Status WindowController::HideWindow() {
    putWindowAway();
    return {};
}

void WindowController::setupTrayIcon() {
    // Held over the check, the start and the flag, so two callers cannot both start the tray.
    std::lock_guard lock(trayMu);
    if (trayInitialized) {
        base::logf("[Tray] System tray already initialized");
        return;
    }
    if (!ctx) return;
    base::logf("[Tray] Initializing system tray for Windows...");
    // The ready handler and the menu items capture `this`, so the controller has to outlive the
    // tray.
    ctx->tray.Run([this](shell::TrayIcon& tray) { onTrayReady(tray); },
                  [] { base::logf("[Tray] System tray quit"); });
    trayInitialized = true;
}

void WindowController::onTrayReady(shell::TrayIcon& tray) {
    auto icon = loadTrayIcon();
    // A missing icon does not stop the setup: the menu below is still needed to bring a hidden
    // window back.
    if (!icon) {
        base::logf("[Tray] Warning: failed to load tray icon: {}, using default", icon.error());
    } else if (!icon->empty()) {
        tray.SetIcon(*icon);
        base::logf("[Tray] Tray icon loaded successfully ({} bytes)", icon->size());
    } else {
        base::logf("[Tray] No tray icon data found, the default image will be used");
    }
    tray.SetTooltip(kTrayTooltip);
    tray.AddMenuItem("Показать окно", "Показать главное окно приложения", [this] {
        base::logf("[Tray] Show window clicked");
        (void)ShowWindow();
    });
    tray.AddSeparator();
    tray.AddMenuItem("Выход", "Полностью закрыть приложение", [this] { quitFromTray(); });
    base::logf("[Tray] System tray initialized successfully");
}

void WindowController::quitFromTray() {
    base::logf("[Tray] Quit clicked from tray menu");
    if (connection.connected()) {
        base::logf("[Tray] Disconnecting acceleration before quit");
        (void)connection.Disconnect();
    }
    std::call_once(trayQuit, [this] {
        if (ctx) ctx->tray.Quit();
    });
    exitProcessAfter(std::chrono::milliseconds(200), "[Tray] Exiting application");
}

base::Status WindowController::QuitApplication() {
    base::logf("[Tray] QuitApplication called");
    if (connection.connected()) {
        base::logf("[Tray] Disconnecting acceleration before quit");
        (void)connection.Disconnect();
    }
    systemProxy.resetSystemProxy();
    // The flag is copied out so that trayMu is not held during the tray's Quit and the pause after
    // it.
    bool tray = false;
    {
        std::lock_guard lock(trayMu);
        tray = trayInitialized;
    }
    if (tray) {
        base::logf("[Tray] Closing system tray");
        // The flag is set only after setupTrayIcon has found a context, so ctx needs no check
        // here.
        std::call_once(trayQuit, [this] { ctx->tray.Quit(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (ctx) {
        base::logf("[Tray] Asking the window shell to quit");
        ctx->window.Quit();
        // A fallback: if the shell ends the process within 500 ms, the timer never fires.
        exitProcessAfter(std::chrono::milliseconds(500), "[Tray] Window shell did not finish in time, exiting");
    } else {
        base::logf("[Tray] No window context, exiting now");
        exitProcess(0);
    }
    return {};
}

void WindowController::exitProcessAfter(std::chrono::milliseconds delay, const char* line) {
    // Detached on purpose: it ends the process, so it cannot outlive anything it touches.
    auto exit = exitProcess;
    // The thread holds its own copy of the exit function and does not use the controller, which
    // may be gone by then. `line` is kept as a bare pointer, so pass a string literal or other
    // text that outlasts the delay.
    std::thread([delay, line, exit] {
        std::this_thread::sleep_for(delay);
        base::logf("{}", line);
        exit(0);
    }).detach();
}

}  // namespace fernway::app
