// A window shell around the fake target and the test page, driven from a watcher thread the way
// a user and the application would: the page runs its bridge checks and reports, a screenshot is
// taken, the window is closed (and only hides), shown again, and the shell is asked to quit.
// Prints one line per check and the figures; exits 0 when every check passed.
// With --wait there is no driver: the shell runs until it is told to end (a signal, or the end of
// a WebDriver session with --automation) and "[host] page loaded" marks the page's load.
//
//   shell_host --screenshot <png> [--data-dir <dir>]
//   shell_host --wait [--automation] [--data-dir <dir>]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "fake_call_target.h"
#include "shell/main_thread.h"
#include "shell/window_shell.h"
#include "support/child_process.h"
#include "test_page.h"

namespace fernway::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A 1x1 PNG, for the tray icon.
constexpr std::uint8_t kIcon[] = {0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
                                  0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
                                  0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
                                  0x9c, 0x63, 0x60, 0x60, 0xf8, 0x0f, 0x00, 0x01, 0x04, 0x01, 0x00, 0x5f, 0xe5, 0xc3,
                                  0x4b, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// Milliseconds since this process was started (by the kernel's clock, before main ran).
long msSinceProcessStart() {
    // Everything needed sits on the single line of this file, so one getline is enough.
    std::ifstream stat("/proc/self/stat");
    std::string line;
    std::getline(stat, line);
    // The second field is the program name in parentheses and may itself hold blanks or ')', so
    // the text is cut at the last ')'. Skipping that and the blank after it lands on field 3.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    // Counting starts at 3 because two fields were cut off. After the last round `field` holds
    // field 22, the start time in clock ticks since boot.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    timespec now{};
    // The kernel counts the start time from boot with suspended time included, and CLOCK_BOOTTIME
    // does the same, so the two can be subtracted.
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double startedAt = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    // With 100 ticks per second, a start at tick 500000 is 5000 s after boot; if the clock now
    // reads 5001.25 s, the result is 1250 ms.
    return static_cast<long>((now.tv_sec + now.tv_nsec / 1e9 - startedAt) * 1000);
}

// Written once in run() before the driver thread or the shell starts and only read after that, so
// it needs no lock.
std::thread::id uiThread;

// The answer is printed for whoever reads the output; it does not go through Checks and cannot
// fail the run.
void reportTrayClick(const char* label) {
    std::printf("[host] tray item clicked: %s, on the UI thread: %s\n", label,
                std::this_thread::get_id() == uiThread ? "yes" : "no");
    std::fflush(stdout);
}

// The shell calls the overrides while the driver thread polls the public fields, which is why
// those are atomic. context() may be used only once OnStartup has stored the context.
class HostLifecycle : public shell::Lifecycle {
public:
    explicit HostLifecycle(Clock::time_point start) : startTime(start) {}

    void OnStartup(shell::ShellContext context) override {
        // Stored before startedUp is set, so a thread that sees startedUp as true also finds the
        // context in place.
        shellContext.emplace(context);
        // Run gets two callbacks: the first fills the icon and its menu, the second only raises
        // the flag that drive() waits for after tray.Quit().
        context.tray.Run(
            [](shell::TrayIcon& icon) {
                icon.SetIcon(kIcon);
                icon.SetTooltip("Fernway - test");
                // Whatever their labels say, the menu items only report the click; showing the
                // window and quitting are left to the driver.
                icon.AddMenuItem("Показать окно", "Показать главное окно приложения",
                                 [] { reportTrayClick("Показать окно"); });
                icon.AddSeparator();
                icon.AddMenuItem("Выход", "Полностью закрыть приложение", [] { reportTrayClick("Выход"); });
            },
            [this] { trayExited = true; });
        startedUp = true;
    }
    void OnDomReady() override {
        // Only the first load is timed. A load in under a millisecond stores 0, which is why the
        // test is >= 0 and the unset value is -1.
        if (loadedAfter.load() >= 0) return;
        loadedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startTime).count();
        loadedSinceProcessStart = msSinceProcessStart();
        std::printf("[host] page loaded\n");
        // Output to a pipe is buffered in blocks, so without the flush a process waiting for this
        // line might not see it until much later.
        std::fflush(stdout);
    }
    bool OnBeforeClose() override {
        ++closeRequests;
        // The window is hidden rather than destroyed, because the driver later brings the same
        // window back with Show().
        shellContext->window.Hide();
        return true;
    }

    shell::ShellContext& context() { return *shellContext; }

    std::atomic<bool> startedUp = false;
    std::atomic<bool> trayExited = false;
    std::atomic<long> loadedAfter = -1;  // since main began
    std::atomic<long> loadedSinceProcessStart = -1;
    std::atomic<int> closeRequests = 0;

private:
    Clock::time_point startTime;
    std::optional<shell::ShellContext> shellContext;
};

// The "[Tray]" lines logged so far.
class TrayLines {
public:
    // Keeps a copy from the tag onwards, so whatever the logger puts in front is dropped: "12:00
    // [Tray] ready" is stored as "[Tray] ready".
    void add(std::string_view line) {
        const auto tag = line.find("[Tray]");
        if (tag == std::string_view::npos) return;
        std::lock_guard lock(mutex);
        lines.emplace_back(line.substr(tag));
    }
    // Compares whole stored lines, so the caller must pass the exact text beginning with "[Tray]".
    long count(std::string_view line) const {
        std::lock_guard lock(mutex);
        return std::count(lines.begin(), lines.end(), line);
    }

private:
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// The outcome of each check, in order.
class Checks {
public:
    // A failure is printed and remembered but does not stop the run, and one failed check is
    // enough to make failed() true for good.
    void expect(const std::string& name, bool ok, const std::string& detail = "") {
        std::lock_guard lock(mutex);
        std::printf("[host] check %s: %s%s%s\n", name.c_str(), ok ? "ok" : "FAILED", detail.empty() ? "" : " - ",
                    detail.c_str());
        std::fflush(stdout);
        anyFailed = anyFailed || !ok;
    }
    bool failed() const {
        std::lock_guard lock(mutex);
        return anyFailed;
    }

private:
    mutable std::mutex mutex;
    bool anyFailed = false;
};

// The condition is tried before the clock, so one that already holds passes with any limit. It
// sleeps in the calling thread and therefore belongs on the driver thread, not the UI thread.
template <typename Predicate>
bool waitFor(Predicate done, Clock::duration limit) {
    const auto until = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Runs `work` on the UI thread and waits for its answer.
template <typename T>
T onUiThread(std::function<T()> work) {
    // The promise and `work` are captured by reference; that holds because this function does not
    // return before the answer has arrived.
    std::promise<T> answer;
    shell::runOnMainThread([&] { answer.set_value(work()); });
    return answer.get_future().get();
}

// GTK calls belong on the UI thread, so other threads reach this through onUiThread. Returns null
// when no toplevel window has the title.
GtkWindow* shellWindow() {
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    // g_strcmp0 accepts null, which gtk_window_get_title returns for a window without a title.
    for (GList* w = windows; w != nullptr; w = w->next)
        if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "Fernway") == 0) found = GTK_WINDOW(w->data);
    // Frees the list only; the windows in it are not owned by the caller.
    g_list_free(windows);
    return found;
}

bool windowVisible() {
    return onUiThread<bool>([] {
        GtkWindow* window = shellWindow();
        return window != nullptr && gtk_widget_get_visible(GTK_WIDGET(window));
    });
}

// Reads a line such as "VmRSS:   20480 kB": stol skips the blanks after the six-character label
// and stops at the unit. A process that has already gone gives 0.
long rssKiB(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
    return 0;
}

// Resident memory of this process and of its children (WebKit's web and network processes).
std::string memoryFigures() {
    std::string text = fmt::format("ui {} MiB", rssKiB(getpid()) / 1024);
    long total = rssKiB(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the entries of /proc named by digits alone are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string statLine;
        std::getline(stat, statLine);
        const auto close = statLine.rfind(')');
        // A process can end between the listing and the read, which leaves the line empty; it is
        // skipped.
        if (close == std::string::npos) continue;
        int ppid = 0;
        char state = 0;
        if (std::sscanf(statLine.c_str() + close + 2, "%c %d", &state, &ppid) != 2 || ppid != getpid()) continue;
        // The name runs from the first '(' to the last ')'. For "812 (a) b) S 790" that gives the
        // name "a) b", with state S and parent 790.
        const std::string comm = statLine.substr(statLine.find('(') + 1, close - statLine.find('(') - 1);
        const long rss = rssKiB(std::stoi(name));
        total += rss;
        text += fmt::format(", {} {} MiB", comm, rss / 1024);
    }
    // The sum is kept in KiB and divided once, so it can exceed the sum of the figures shown: two
    // processes of 1536 KiB print as 1 MiB each and 3 MiB in total.
    return text + fmt::format(", total {} MiB", total / 1024);
}

// Runs on its own thread while RunShell occupies the main one. The steps build on each other: the
// picture needs the visible window, Show needs the hidden one, and window.Quit() comes last
// because it lets RunShell return.
void drive(HostLifecycle& lifecycle, FakeCallTarget& target, Checks& checks, const std::string& screenshot,
           const TrayLines& trayLines) {
    const bool reported = waitFor([&] { return !target.reports().empty(); }, 60s);
    checks.expect("page loaded and reported through the bridge", reported);
    checks.expect("OnStartup ran", lifecycle.startedUp);
    checks.expect("OnDomReady ran", lifecycle.loadedAfter >= 0);
    // front() needs at least one report, so the details are skipped when the wait ran out.
    if (reported) {
        const auto report = target.reports().front();
        checks.expect("page bridge checks", report.value("ok", false), report.dump());
        std::printf("[host] page runs with this data directory: %d\n", report.value("runs", 0));
        std::printf("[host] figure: process start to page loaded %ld ms (from main %ld ms); page bridge round trip "
                    "median %.3f ms\n",
                    lifecycle.loadedSinceProcessStart.load(), lifecycle.loadedAfter.load(),
                    report.value("latencyMs", -1.0));
    }
    std::this_thread::sleep_for(1s);  // the foreign frame's attempt, and paint before the picture
    // The page itself reports once, so a second report would mean that another frame's call got
    // through.
    checks.expect("no call from a foreign frame", target.reports().size() == 1, std::to_string(target.reports().size()));
    const std::string uri = onUiThread<std::string>([] {
        // The string belongs to the web view, so it is copied while still on the UI thread.
        const char* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(shellWindow()))));
        return std::string(shown != nullptr ? shown : "");
    });
    checks.expect("the page stays after trying to navigate away", uri == "app://fernway/index.html", uri);
    const std::string size = onUiThread<std::string>([] {
        int width = 0, height = 0;
        gtk_window_get_size(shellWindow(), &width, &height);
        return fmt::format("{}x{}", width, height);
    });
    checks.expect("the window titled Fernway has its initial size", size == "1200x800", size);
    std::printf("[host] figure: resident memory %s\n", memoryFigures().c_str());
    const auto shot = runCommand({"import", "-window", "root", screenshot}, 30s);
    checks.expect("screenshot taken", shot.ok() && *shot == 0);

    onUiThread<bool>([] {
        // Asks for a close the way the title bar button does, which leaves the decision to
        // OnBeforeClose. The request is handled later by the main loop, hence the waits below.
        gtk_window_close(shellWindow());
        return true;
    });
    checks.expect("closing asks OnBeforeClose", waitFor([&] { return lifecycle.closeRequests == 1; }, 10s));
    checks.expect("closing hides the window", waitFor([] { return !windowVisible(); }, 10s));
    // Counted once the window is hidden. Asking for more than three further calls (from 10, at
    // least 14) keeps a call already on its way from passing the check.
    const int ticks = target.calls("Tick");
    checks.expect("the hidden page keeps calling", waitFor([&] { return target.calls("Tick") > ticks + 3; }, 10s));
    lifecycle.context().window.Show();
    checks.expect("Show brings the window back", waitFor([] { return windowVisible(); }, 10s));

    const auto noHost = [&] { return trayLines.count("[Tray] No system tray host found; running without a tray icon"); };
    // This check and the next pass only on a desktop that has no tray host.
    checks.expect("a missing tray host is reported", waitFor([&] { return noHost() > 0; }, 20s));
    checks.expect("... once", noHost() == 1);
    lifecycle.context().tray.Quit();
    checks.expect("tray Quit runs its exit action", waitFor([&] { return lifecycle.trayExited.load(); }, 10s));
    lifecycle.context().window.Quit();
}

int run(int argc, char** argv) {
    const auto start = Clock::now();
    std::string screenshot;
    bool wait = false;
    shell::ShellOptions options;
    options.pages = findTestPageFile;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        // An option whose value is missing matches no branch and is ignored; a trailing
        // --screenshot thus leaves the path empty.
        if (arg == "--screenshot" && hasValue) screenshot = argv[++i];
        else if (arg == "--data-dir" && hasValue) options.dataDir = argv[++i];
        else if (arg == "--wait") wait = true;
        else if (arg == "--automation") options.automation = true;
    }
    // Exactly one of the two modes must be chosen. With neither, both sides are true; with both,
    // both sides are false; either way the usage is printed.
    if (screenshot.empty() == !wait) {
        std::fprintf(stderr, "usage: %s --screenshot <png> | --wait [--automation] [--data-dir <dir>]\n", argv[0]);
        return 2;
    }

    // Tray lines are watched for; everything still reaches standard error.
    TrayLines trayLines;
    // The sink refers to trayLines on this stack, so it is taken out again before this function
    // returns.
    base::setLogSink([&](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
        trayLines.add(line);
    });

    // RunShell is called from this same thread below, which makes it the UI thread.
    uiThread = std::this_thread::get_id();
    FakeCallTarget target;
    HostLifecycle lifecycle(start);
    Checks checks;
    std::thread driver;
    // Started first because RunShell blocks until the shell ends. The driver begins by waiting for
    // the page's report, so it does not matter that no window exists yet.
    if (!wait) driver = std::thread([&] { drive(lifecycle, target, checks, screenshot, trayLines); });
    const auto status = shell::RunShell(options, target, lifecycle);
    if (!status) {
        // The driver waits for a window that never came.
        std::fprintf(stderr, "[host] RunShell failed: %s\n", status.error().text().c_str());
        // Returning would destroy a thread that is still joinable, which terminates the program,
        // and joining would sit through the driver's waits; _Exit avoids both.
        std::_Exit(2);
    }
    // With --wait no thread was started, and joining an empty one would throw.
    if (driver.joinable()) driver.join();
    base::setLogSink({});
    checks.expect("RunShell returned success", status.ok(), status.ok() ? "" : status.error().text());
    return checks.failed() ? 1 : 0;
}

}  // namespace
}  // namespace fernway::test

int main(int argc, char** argv) { return fernway::test::run(argc, argv); }
