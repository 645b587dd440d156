#include "app/app.h"
#include "app/secret_box.h"

#include <cstdlib>
#include <thread>

#include "app/settings_file.h"
#include "app/tray_icon.h"
#include "base/file.h"
#include "base/log.h"
#include "vod/client.h"

namespace fernway::app {
namespace {

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kTrayTooltip = "Fernway - " FERNWAY_TRAY_TAGLINE;
// The work on the executor waits on sockets and timers without holding a thread, except a token
// refresh's request to the back end (up to its 10 s time-out); normally one refresh task is alive,
// two when a sign-in replaced one in the middle of its request. Four threads keep two free for the
// pings and the check before connecting even then. Nothing waits for a result from these threads:
// those waits are made by the page's workers and Connect.
constexpr std::size_t kExecutorThreads = 4;

std::filesystem::path homeDirectory(const AppOptions& options) {
    if (options.home) return *options.home;
    const char* home = std::getenv("HOME");
    return home && *home ? std::filesystem::path(home) : std::filesystem::path(".");
}

void makeDirectory(const std::filesystem::path& dir) {
    std::error_code ignored;  // a later save reports the problem with its own error
    std::filesystem::create_directories(dir, ignored);
    std::filesystem::permissions(dir, std::filesystem::perms(0755), ignored);
}

}  // namespace

std::unique_ptr<App> App::NewApp(AppOptions options) {
    std::unique_ptr<App> app(new App(std::move(options)));
    app->loadSettings();
    app->resetSystemProxy();
    app->resetLeftoverVODChanges();
    return app;
}

App::App(AppOptions opts)
    : executor(kExecutorThreads),
      options(std::move(opts)),
      connectionLogs(options.logDir ? *options.logDir : defaultConnectionLogDir()),
      configDir(homeDirectory(options) / ".fernway"),
      profilesDir(configDir / "profiles"),
      serverList(configDir / "servers.json", executor.get_executor()) {
    if (options.defaultBackendURL.empty()) options.defaultBackendURL = FERNWAY_DEFAULT_BACKEND_URL;
    if (!options.exitProcess) options.exitProcess = [](int code) { std::exit(code); };
    makeDirectory(configDir);
    makeDirectory(profilesDir);
}

App::~App() {
    StopTokenRefresh();
    refreshTasksEnd.request_stop();
    // Every task on it ends within its own limit; a refresh task busy with a request finishes it
    // first. Joined before anything those tasks touch goes away.
    executor.join();
    std::unique_lock lock(mu);
    if (vpnClient) disconnectLocked();
    stoppingClients.clear();  // joined: a stop still running ends within its own bound
}

void App::loadSettings() {
    loadRoutingMode();
    const auto settings = configDir / kSettingsFile;
    warnIfUnusable(settings);
    if (auto value = readSettingsFlag(settings, "auto_system_proxy")) {
        autoSystemProxy = *value;
        base::logf("[App] Loaded auto system proxy setting: {}", autoSystemProxy);
    }
    if (auto value = readSettingsFlag(settings, "x_proto_enabled")) {
        zAduzaEnabled = *value;
        base::logf("[App] Loaded Z-Aduza setting: {}", zAduzaEnabled);
    }
    if (auto value = readSettingsFlag(settings, "vod_enabled")) {
        vODEnabled = *value;
        base::logf("[App] Loaded vOD setting: {}", vODEnabled);
    }
    if (auto loaded = serverList.load(); !loaded) base::logf("[App] Warning: failed to load servers: {}", loaded.error());
}

// The flags below each fall back to their defaults on their own; this says why, once.
void App::warnIfUnusable(const std::filesystem::path& settings) {
    std::error_code missing;
    if (!std::filesystem::exists(settings, missing)) return;
    auto text = base::readFile(settings.string());
    if (!text)
        base::logf("[App] Warning: failed to read settings file: {}", text.error());
    else if (json::parse(*text, nullptr, false).is_discarded())
        base::logf("[App] Warning: failed to parse settings file: {}", "invalid JSON");
}

void App::loadRoutingMode() {
    auto text = base::readFile((configDir / "routing.json").string());
    if (!text) return;
    const auto parsed = json::parse(*text, nullptr, false);
    if (parsed.is_discarded()) {
        base::logf("[App] Failed to parse routing config: {}", "invalid JSON");
        return;
    }
    if (!parsed.is_object()) return;
    // "adaptive" is not taken back: it starts from "smart" again on every run.
    const auto mode = parsed.find("mode");
    if (mode != parsed.end() && mode->is_string() &&
        (*mode == "global" || *mode == "smart" || *mode == "direct"))
        routingMode = mode->get<std::string>();
}

void App::resetSystemProxy() {
    base::logf("[App] Resetting system proxy...");
    if (vpnClient) {
        if (auto off = vpnClient->SetSystemProxy(false); off) {
            base::logf("[App] System proxy reset via client");
            return;
        } else {
            base::logf("[App] Warning: failed to reset system proxy via client: {}", off.error());
        }
    }
    // Our own leftover only: a proxy the user set up for something else is not ours to clear.
    client::ProxyManager manager(options.proxySettings ? options.proxySettings : platform::systemProxySettings());
    (void)manager.resetLeftover();
    base::logf("[App] Attempted to reset Windows proxy");
    base::logf("[App] System proxy reset completed");
}

// A session killed while connected leaves its routes into an interface that went with the
// process, and lookups sent to a resolver only the tunnel reached; without this the machine would
// send everything nowhere until the next vOD connection.
void App::resetLeftoverVODChanges() {
    if (!vod::HasLeftoverChanges(configDir)) return;
    if (auto reset = vod::ResetLeftoverChanges(configDir); reset)
        base::logf("[App] Removed the vOD routes and DNS settings left by an earlier run");
    else
        base::logf("[App] Warning: failed to undo the vOD changes left by an earlier run: {}", reset.error());
}

bool App::connected() const {
    std::shared_lock lock(mu);
    return isConnected;
}

void App::OnStartup(shell::ShellContext context) {
    ctx.emplace(context);
    setupTrayIcon();
    base::guif("[GUI] Started with profile: {}", "normal");
}

bool App::OnBeforeClose() {
    base::logf("[Tray] OnBeforeClose called - minimizing to tray instead of closing");
    if (putWindowAway())
        base::logf("[Tray] Window hidden, preventing close");
    else
        base::logf("[Tray] No system tray host; window minimised instead of hidden");
    return true;
}

bool App::putWindowAway() {
    if (!ctx) return true;
    ctx->window.Minimise();
    // Hidden with no tray icon to show it again, the window would be lost while the tunnel and
    // the system proxy stay on: it stays minimised where the desktop can still restore it.
    if (!ctx->tray.HasHost()) return false;
    ctx->window.Hide();
    return true;
}

base::Status App::ShowWindow() {
    if (ctx) {
        ctx->window.Show();
        ctx->window.Unminimise();
    }
    return {};
}

base::Status App::HideWindow() {
    putWindowAway();
    return {};
}

void App::setupTrayIcon() {
    std::lock_guard lock(trayMu);
    if (trayInitialized) {
        base::logf("[Tray] System tray already initialized");
        return;
    }
    if (!ctx) return;
    base::logf("[Tray] Initializing system tray for Windows...");
    ctx->tray.Run([this](shell::TrayIcon& tray) { onTrayReady(tray); },
                  [] { base::logf("[Tray] System tray quit"); });
    trayInitialized = true;
}

void App::onTrayReady(shell::TrayIcon& tray) {
    auto icon = loadTrayIcon();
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

void App::quitFromTray() {
    base::logf("[Tray] Quit clicked from tray menu");
    if (connected()) {
        base::logf("[Tray] Disconnecting acceleration before quit");
        (void)Disconnect();
    }
    std::call_once(trayQuit, [this] {
        if (ctx) ctx->tray.Quit();
    });
    exitProcessAfter(std::chrono::milliseconds(200), "[Tray] Exiting application");
}

base::Status App::QuitApplication() {
    base::logf("[Tray] QuitApplication called");
    if (connected()) {
        base::logf("[Tray] Disconnecting acceleration before quit");
        (void)Disconnect();
    }
    {
        std::shared_lock lock(mu);
        resetSystemProxy();
    }
    bool tray = false;
    {
        std::lock_guard lock(trayMu);
        tray = trayInitialized;
    }
    if (tray) {
        base::logf("[Tray] Closing system tray");
        std::call_once(trayQuit, [this] { ctx->tray.Quit(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (ctx) {
        base::logf("[Tray] Asking the window shell to quit");
        ctx->window.Quit();
        exitProcessAfter(std::chrono::milliseconds(500), "[Tray] Window shell did not finish in time, exiting");
    } else {
        base::logf("[Tray] No window context, exiting now");
        options.exitProcess(0);
    }
    return {};
}

base::Result<std::string> App::ProtectSecret(const std::string& text) const {
    return SecretBox(configDir / "secret.key").seal(text);
}

base::Result<std::string> App::UnprotectSecret(const std::string& sealed) const {
    return SecretBox(configDir / "secret.key").open(sealed);
}

void App::exitProcessAfter(std::chrono::milliseconds delay, const char* line) {
    // Detached on purpose: it ends the process, so it cannot outlive anything it touches.
    auto exit = options.exitProcess;
    std::thread([delay, line, exit] {
        std::this_thread::sleep_for(delay);
        base::logf("{}", line);
        exit(0);
    }).detach();
}

}  // namespace fernway::app
