// fernway: the desktop application. It opens the window with the page and the tray icon; with
// --headless it runs without a window, for machines without a display and for automation.
//
//   fernway [--headless] [--automation-bridge=FILE] [--automation]
//
// --automation-bridge=FILE also serves the page and every operation over HTTP on 127.0.0.1 at a
// random port, guarded by a random token; FILE (written 0600) receives {"url": ..., "token": ...}.
// Open url + "index.html#token=" + token in a browser to drive the real application.
// --automation lets WebKitWebDriver drive the real window.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/window/single_instance.h"
#include "base/log.h"
#include "platform/atomic_file.h"
#include "platform/open_file_limit.h"
#include "shell/loopback_bridge.h"
#include "shell/window_shell.h"

namespace {

using namespace fernway;

struct Options {
    bool headless = false;
    bool automation = false;  // WebKitWebDriver may drive the window
    std::string bridgeFile;
};

std::optional<Options> parseOptions(int argc, char** argv) {
    Options options;
    constexpr std::string_view bridgeFlag = "--automation-bridge=";
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--headless")
            options.headless = true;
        else if (arg == "--automation")
            options.automation = true;
        else if (arg.starts_with(bridgeFlag) && arg.size() > bridgeFlag.size())
            options.bridgeFile = arg.substr(bridgeFlag.size());
        else
            return std::nullopt;
    }
    return options;
}

std::filesystem::path webViewDataDir() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return std::filesystem::path(data) / "Fernway";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : ".") / ".local" / "share" / "Fernway";
}

base::Status announceBridge(const shell::LoopbackBridge& bridge, const std::string& file) {
    const nlohmann::json where = {{"url", bridge.url()}, {"token", bridge.token()}};
    return platform::writeFileAtomically(file, where.dump(), 0600);
}

// Ends the wait of a headless run once: from a signal or from QuitApplication.
class QuitSignal {
public:
    void fire(int code) {
        std::call_once(once, [&] { promise.set_value(code); });
    }
    int wait() { return future.get(); }

private:
    std::once_flag once;
    std::promise<int> promise;
    std::future<int> future = promise.get_future();
};

// A later launch asks the running instance to show itself and ends: it must not reset the
// running one's system proxy nor compete for its ports. Null when this process is that later launch.
base::Result<std::unique_ptr<app::SingleInstance>> claimInstance() {
    auto dir = app::runtimeDirectory();
    if (!dir) return dir.error();
    return app::SingleInstance::Claim(*dir);
}

int fail(const base::Error& error) {
    std::fprintf(stderr, "Error: %s\n", error.text().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: fernway [--headless] [--automation-bridge=FILE] [--automation]\n");
        return 2;
    }

    // Headless, SIGINT and SIGTERM are taken synchronously by one thread; they are blocked
    // before any other thread exists so that every thread inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (options->headless) pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    QuitSignal quit;
    // Declared before the instance guard, so that the guard's thread ends before the App goes.
    std::unique_ptr<app::App> application;
    std::unique_ptr<app::SingleInstance> instance;
    if (auto claimed = claimInstance(); !claimed) {
        base::logf("[App] Warning: cannot keep to a single instance: {}", claimed.error());
    } else if (!*claimed) {
        base::logf("[App] Fernway is already running; activated the running instance");
        return 0;
    } else {
        instance = std::move(*claimed);
    }

    if (auto limit = platform::raiseOpenFileLimit(); limit)
        base::logf("[App] Open file limit: {}", limit->soft);
    else
        base::logf("[App] Warning: cannot raise the open file limit: {}", limit.error());

    app::AppOptions appOptions;
    if (options->headless) {
        appOptions.exitProcess = [&quit](int code) { quit.fire(code); };
    } else {
        // The window shell was asked to quit and did not finish in time.
        appOptions.exitProcess = [](int code) {
            std::fflush(nullptr);
            std::_Exit(code);
        };
    }
    application = app::App::NewApp(std::move(appOptions));
    if (instance)
        instance->Serve([&application] {
            base::logf("[App] Another launch activated this instance");
            (void)application->windows().ShowWindow();
        });

    std::unique_ptr<shell::LoopbackBridge> bridge;
    if (!options->bridgeFile.empty()) {
        auto started = shell::LoopbackBridge::Start(*application);
        if (!started) return fail(base::wrapf(started.error(), "automation bridge"));
        bridge = std::move(*started);
        if (auto written = announceBridge(*bridge, options->bridgeFile); !written) return fail(written.error());
        base::logf("[App] Automation bridge listening on {}", bridge->url());
    }

    int code = 0;
    if (options->headless) {
        std::jthread signalWaiter([&signals, &quit] {
            int received = 0;
            if (sigwait(&signals, &received) == 0 && received != 0) quit.fire(0);
        });
        base::logf("[App] Running without a window; stop with Ctrl-C or QuitApplication");
        code = quit.wait();
        // The waiter is still in sigwait when QuitApplication ended the run: wake it.
        pthread_kill(signalWaiter.native_handle(), SIGTERM);
    } else {
        shell::ShellOptions shellOptions;
        shellOptions.dataDir = webViewDataDir();
        shellOptions.automation = options->automation;
        if (auto ran = shell::RunShell(shellOptions, *application, *application); !ran) {
            fail(ran.error());
            std::fprintf(stderr,
                         "Without a display, run \"fernway --headless --automation-bridge=FILE\" and open the URL it "
                         "writes to FILE (with \"index.html#token=\" and the token) in a browser, or use fernway-cli "
                         "for the tunnel alone.\n");
            return 1;
        }
    }
    if (bridge) bridge->Stop();
    return code;
}
