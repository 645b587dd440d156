#include "app/app.h"

#include <array>
#include <cstdlib>
#include <tuple>

#include "app/device/device_operations.h"
#include "base/file.h"
#include "base/log.h"
#include "platform/atomic_file.h"
#include "vod/client.h"

namespace fernway::app {
namespace {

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

// Made private, as they hold where the user goes; one that is there keeps the permissions the user gave it.
void makeDirectory(const std::filesystem::path& dir) {
    (void)platform::makePrivateDirectories(dir);  // a later save reports the problem with its own error
}

// A save takes milliseconds; a temporary file untouched for this long belongs to a process that died.
constexpr std::chrono::minutes kStaleTemporaryAge{10};

AppOptions withDefaults(AppOptions options) {
    if (options.defaultBackendURL.empty()) options.defaultBackendURL = FERNWAY_DEFAULT_BACKEND_URL;
    if (!options.exitProcess) options.exitProcess = [](int code) { std::exit(code); };
    return options;
}

// What belongs to no area: the program's version and the device values the sign-in sends.
constexpr std::array<Operation<App>, 5> kOwnOperations = {
    bindOperation<App, [] { return std::string(FERNWAY_VERSION); }>("GetVersion"),
    bindOperation<App, GetDeviceMAC>("GetDeviceMAC"),
    bindOperation<App, GetDeviceSerial>("GetDeviceSerial"),
    bindOperation<App, GetDevicePlatform>("GetDevicePlatform"),
    bindOperation<App, GetDeviceHostname>("GetDeviceHostname"),
};

}  // namespace

std::unique_ptr<App> App::NewApp(AppOptions options) {
    std::unique_ptr<App> app(new App(std::move(options)));
    if (const auto removed = platform::removeStaleTemporaries(app->configDir, kStaleTemporaryAge))
        base::logf("[App] Removed {} temporary files that interrupted saves left behind", removed);
    app->loadSettings();
    app->systemProxyController.resetSystemProxy();
    // A session killed while connected leaves its routes into an interface that went with the
    // process, and lookups sent to a resolver only the tunnel reached; without this the machine
    // would send everything nowhere until the next vOD connection.
    if (vod::HasLeftoverChanges(app->configDir)) {
        if (auto reset = vod::ResetLeftoverChanges(app->configDir); reset)
            base::logf("[App] Removed the vOD routes and DNS settings left by an earlier run");
        else
            base::logf("[App] Warning: failed to undo the vOD changes left by an earlier run: {}", reset.error());
    }
    return app;
}

App::App(AppOptions opts)
    : executor(kExecutorThreads),
      options(withDefaults(std::move(opts))),
      configDir(homeDirectory(options) / ".fernway"),
      connectionLog(options.logDir ? *options.logDir : defaultConnectionLogDir()),
      identities(std::make_shared<ServerIdentities>(configDir / kServerPinsFile)),
      connectionController({configDir, options.localSocks5, identities, options.proxySettings}, executor, connectionLog),
      accountController({options.defaultBackendURL, options.firstRefreshDelay, options.refreshPeriod}, executor,
                        connectionController),
      serversController(configDir, executor, accountController, identities),
      routingController(connectionController, configDir),
      systemProxyController(connectionController, configDir, options.proxySettings, connectionLog),
      protectionController(connectionController, configDir / "settings.json"),
      camouflageController(connectionController, configDir / "settings.json", connectionLog),
      vodController(configDir / "settings.json", options.vodPanelPort, [this] { return accountController.token(); },
                    connectionLog),
      window(connectionController, systemProxyController, options.exitProcess),
      secrets(configDir / "secret.key") {
    makeDirectory(configDir);
    makeDirectory(configDir / "profiles");
    // In the order a connection needs them: the vOD keys, then the Z-Aduza switch shape the
    // configuration; the DNS port and the proxy settings shape the client; once it runs, the
    // routing mode and rules, then the system proxy. Stopping goes the other way.
    for (SessionParticipant* participant : std::initializer_list<SessionParticipant*>{
             &vodController, &camouflageController, &protectionController, &systemProxyController,
             &routingController})
        connectionController.addParticipant(*participant);
    table.add(std::span(kOwnOperations), *this);
    std::apply([this](auto... area) { (table.add(AreaOf<decltype(area)>::type::operations(), this->*area), ...); }, areas());
}

App::~App() {
    accountController.shutdown();
    // Every task on it ends within its own limit; a refresh task busy with a request finishes it
    // first. Joined before anything those tasks touch goes away.
    executor.join();
    if (connectionController.state() != ConnectionState::idle) (void)connectionController.Disconnect();
}

std::vector<OperationInfo> App::OperationTable() {
    std::vector<OperationInfo> all;
    describe(std::span(kOwnOperations), all);
    std::apply([&all](auto... area) { (describe(AreaOf<decltype(area)>::type::operations(), all), ...); }, areas());
    return all;
}

base::Result<json> App::Call(std::string_view operation, const json& args) { return table.call(operation, args); }

std::vector<std::string> App::OperationNames() const { return table.names(); }

void App::loadSettings() {
    routingController.load();
    const auto settings = configDir / "settings.json";
    std::error_code missing;
    if (std::filesystem::exists(settings, missing)) {
        // The flags below each fall back to their defaults on their own; this says why, once.
        auto text = base::readFile(settings.string());
        if (!text)
            base::logf("[App] Warning: failed to read settings file: {}", text.error());
        else if (json::parse(*text, nullptr, false).is_discarded())
            base::logf("[App] Warning: failed to parse settings file: {}", "invalid JSON");
    }
    systemProxyController.load();
    camouflageController.load();
    vodController.load();
    if (auto loaded = serversController.load(); !loaded)
        base::logf("[App] Warning: failed to load servers: {}", loaded.error());
}

void App::OnStartup(shell::ShellContext context) {
    window.attach(context);
    base::guif("[GUI] Started with profile: {}", "normal");
}

}  // namespace fernway::app
