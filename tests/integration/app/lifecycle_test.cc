// The App as the shell and the page see it: closing hides (only minimises without a tray host),
// the tray's menu, quitting, the call table's checks of names, argument counts and types,
// settings kept across runs, sealed secrets.
#include <fstream>

#include "app_fixture.h"
#include "app/settings/settings_file.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

// Two recording fakes take the place of the window and the tray. Tests that need them pass both to
// OnStartup, drive the App by a direct call, a named Call or a stored menu click, and then compare
// the recorded calls in order. OnStartup has to come before a click, since it is what fills the
// tray's menu. Apps made within one test share a home directory, so a later makeApp reads the
// files an earlier one, or the test itself, left there. An exit is recorded in exitCode, which is
// negative until one happens.
struct FakeWindow final : shell::WindowControl {
    void Show() override { calls.push_back("show"); }
    void Hide() override { calls.push_back("hide"); }
    void Minimise() override { calls.push_back("minimise"); }
    void Unminimise() override { calls.push_back("unminimise"); }
    void Quit() override { calls.push_back("quit"); }
    std::vector<std::string> calls;
};

// Plays both tray roles: Run hands this same object to ready as the icon, so the menu is built
// before Run returns and a test can read it without waiting.
struct FakeTray final : shell::TrayHost, shell::TrayIcon {
    void Run(std::function<void(shell::TrayIcon&)> ready, std::function<void()> exit) override {
        ++runs;
        onExit = std::move(exit);
        ready(*this);
    }
    void Quit() override {
        ++quits;
        // Quit may come before Run has stored a callback, and calling an empty std::function
        // throws.
        if (onExit) onExit();
    }
    // Keeps only the size, so the fake never depends on how long the caller's image bytes live.
    void SetIcon(std::span<const std::uint8_t> image) override { iconBytes = image.size(); }
    void SetTooltip(const std::string& text) override { tooltip = text; }
    void AddMenuItem(const std::string& label, const std::string& tip, std::function<void()> onClick) override {
        items.push_back(label + " | " + tip);
        clicks.push_back(std::move(onClick));
    }
    // A separator goes into items but not into clicks, so the two are indexed differently: the
    // exit entry is items[2] but clicks[1].
    void AddSeparator() override { items.push_back("-"); }
    bool HasHost() const override { return hasHost; }

    bool hasHost = true;
    int runs = 0, quits = 0;
    std::size_t iconBytes = 0;
    std::string tooltip;
    std::vector<std::string> items;
    std::vector<std::function<void()>> clicks;
    std::function<void()> onExit;
};

class LifecycleTest : public AppTest {
protected:
    // Both fakes belong to the fixture and so outlive an App that is local to a test body and
    // still refers to them.
    FakeWindow window;
    FakeTray tray;
};

TEST_F(LifecycleTest, ClosingHidesAndTheTrayBringsTheWindowBack) {
    auto app = makeApp();
    app->OnStartup({window, tray});
    // True tells the shell to keep the window open instead of closing it.
    EXPECT_TRUE(app->OnBeforeClose());
    EXPECT_EQ(window.calls, (std::vector<std::string>{"minimise", "hide"}));

    ASSERT_EQ(tray.items, (std::vector<std::string>{"Показать окно | Показать главное окно приложения", "-",
                                                    "Выход | Полностью закрыть приложение"}));
    EXPECT_GT(tray.iconBytes, 0u);  // the icon built into the program
    EXPECT_TRUE(tray.tooltip.starts_with("Fernway - "));
    window.calls.clear();
    tray.clicks[0]();
    EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "unminimise"}));

    app->OnStartup({window, tray});  // a second start-up makes no second tray
    EXPECT_EQ(tray.runs, 1);
    EXPECT_TRUE(logged("[Tray] System tray already initialized"));
}

TEST_F(LifecycleTest, TheWindowIsHiddenOnlyWhenATrayHostCanShowItAgain) {
    struct Case {
        bool hasHost;
        std::vector<std::string> calls;
        const char* line;
    };
    const Case cases[] = {
        {true, {"minimise", "hide"}, "[Tray] Window hidden, preventing close"},
        {false, {"minimise"}, "[Tray] No system tray host; window minimised instead of hidden"},
    };
    for (const auto& c : cases) {
        // Declared before the App so that they are destroyed after it. Fresh fakes in each round
        // also keep one case's calls out of the next.
        FakeWindow closing;
        FakeTray host;
        host.hasHost = c.hasHost;
        auto app = makeApp();
        app->OnStartup({closing, host});
        EXPECT_TRUE(app->OnBeforeClose()) << c.hasHost;
        EXPECT_EQ(closing.calls, c.calls) << c.hasHost;
        EXPECT_TRUE(logged(c.line)) << c.hasHost;
        // The page's own hide button follows the same rule.
        closing.calls.clear();
        EXPECT_TRUE(app->Call("HideWindow", json::array()).ok()) << c.hasHost;
        EXPECT_EQ(closing.calls, c.calls) << c.hasHost << " (HideWindow)";
    }
}

TEST_F(LifecycleTest, QuitFromTheTrayEndsTheTrayOnceAndTheProcessShortlyAfter) {
    auto app = makeApp();
    app->OnStartup({window, tray});
    tray.clicks[1]();
    // The fake's Quit runs the exit callback at once, so a count of 1 also shows that the callback
    // does not call Quit again.
    EXPECT_EQ(tray.quits, 1);
    // The exit comes some time after the click, so this polls for up to 50 x 20 ms, one second,
    // and stops as soon as a code is recorded.
    for (int i = 0; i < 50 && exitCode < 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(exitCode, 0);
    EXPECT_TRUE(logged("[Tray] System tray quit"));
}

TEST_F(LifecycleTest, QuitApplicationAsksTheShellOrEndsAtOnceWithoutOne) {
    {
        auto headless = makeApp();
        ASSERT_TRUE(headless->windows().QuitApplication().ok());
        EXPECT_EQ(exitCode, 0);  // no window context: at once
        EXPECT_TRUE(logged("[App] System proxy reset completed"));
    }
    // Without this reset the 0 left by the headless half would end the wait below at once and pass
    // the last check with no second exit.
    exitCode = -1;
    auto app = makeApp();
    app->OnStartup({window, tray});
    ASSERT_TRUE(app->windows().QuitApplication().ok());
    EXPECT_EQ(tray.quits, 1);
    EXPECT_EQ(window.calls.back(), "quit");
    for (int i = 0; i < 100 && exitCode < 0; ++i) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(exitCode, 0);  // the forced exit after the shell's grace period
}

TEST_F(LifecycleTest, MalformedCallsAreErrorsNeverCrashes) {
    auto app = makeApp();
    struct Case {
        const char* op;
        json args;
        const char* error;
    };
    // Arguments are numbered from 1: in UpdateStats the 1 is accepted and the -5 is reported as
    // argument 2. The last three rows have well-formed arguments, so their errors come from the
    // state of the App and not from the argument checks.
    const Case cases[] = {
        {"NoSuchThing", json::array(), "unknown operation \"NoSuchThing\""},
        {"GetStatus", json::array({1}), "GetStatus: expects 0 arguments, got 1"},
        {"Connect", json::array(), "Connect: expects 1 argument, got 0"},
        {"Connect", json::array({"text"}), "argument 1 must be an object, not a string"},
        {"SetAutoSystemProxy", json::array({"true"}), "argument 1 must be a boolean, not a string"},
        {"UpdateStats", json::array({1, -5, 0}), "argument 2 must be a non-negative integer, not a number"},
        {"ClientLogin", json::array({"u", nullptr, "p", json::object()}), "argument 2 must be a string, not null"},
        {"GetStatus", json::object(), "GetStatus: arguments must be an array"},
        {"Disconnect", json::array(), "not connected"},
        {"SetSystemProxy", json::array({true}), "VPN client is not connected"},
        {"RemoveServer", json::array({"nope"}), "server not found"},
    };
    for (const auto& c : cases) {
        auto result = app->Call(c.op, c.args);
        ASSERT_FALSE(result.ok()) << c.op;
        EXPECT_EQ(result.error().text(), c.error) << c.op;
    }
    // The version is pinned here, so a change of the program's version has to change this line
    // too.
    EXPECT_EQ(*app->Call("GetVersion", json::array()), "2.6.2.7");
    EXPECT_EQ(*app->Call("GetSystemProxyStatus", json::array()), false);
    const auto names = app->OperationNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "PingAllServers"), names.end());
}

TEST_F(LifecycleTest, SettingsSurviveARestartAndUnusableFilesKeepTheDefaults) {
    {
        auto app = makeApp();
        EXPECT_TRUE(app->systemProxy().GetAutoSystemProxy());
        ASSERT_TRUE(app->systemProxy().SetAutoSystemProxy(false).ok());
    }
    // The first App is already destroyed, so false can only have come from the file it saved.
    EXPECT_FALSE(makeApp()->systemProxy().GetAutoSystemProxy());

    // The value has the wrong type, a string for a boolean. The default is true and the last saved
    // value was false, so reading true shows a return to the default. The temporary stream closes
    // at the end of the statement, before the next App reads the file.
    std::ofstream(home.path() / ".fernway" / "settings.json") << R"({"auto_system_proxy": "no"})";
    EXPECT_TRUE(makeApp()->systemProxy().GetAutoSystemProxy());
    std::ofstream(home.path() / ".fernway" / "settings.json") << "{not json";
    EXPECT_TRUE(makeApp()->systemProxy().GetAutoSystemProxy());
    EXPECT_TRUE(logged("[App] Warning: failed to parse settings file: "));
    std::ofstream(home.path() / ".fernway" / "servers.json") << "[{";
    makeApp();
    EXPECT_TRUE(logged("[App] Warning: failed to load servers: "));
}

// The settings hold where the user goes: the directory is made private, and a mode the user chose
// for it is kept.
TEST_F(LifecycleTest, TheSettingsDirectoryIsPrivateAndKeepsTheModeTheUserGaveIt) {
    namespace fs = std::filesystem;
    const fs::path dir = home.path() / ".fernway";
    makeApp();
    EXPECT_EQ(fs::status(dir).permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "profiles").permissions(), fs::perms::owner_all);
    // Both modes grant something beyond 0700, so a start that set the directory private again
    // would fail here.
    for (const auto mode : {fs::perms(0750), fs::perms(0711)}) {
        fs::permissions(dir, mode);
        makeApp();
        EXPECT_EQ(fs::status(dir).permissions(), mode);
    }
}

// A save killed before its rename leaves its temporary file; the next start removes those of ours
// that no save can still be writing.
TEST_F(LifecycleTest, TemporaryFilesOfInterruptedSavesAreRemovedAtStart) {
    namespace fs = std::filesystem;
    const fs::path dir = home.path() / ".fernway";
    // The directory has to exist before the App does, because the leftovers must be in place when
    // it starts.
    fs::create_directories(dir);
    const auto age = [](const fs::path& file, std::chrono::minutes minutes) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - minutes);
    };
    // Two names have both the expected shape and an age of 60 minutes. The third has the shape but
    // is 1 minute old, and the fourth is old but has no leading dot or .json part, so exactly 2
    // are removed.
    for (const char* name : {".settings.json.Ab3dE9", ".servers.json.Zq81Lm", ".fresh.json.Qw3rty", "notes.Ab3dE9"}) {
        std::ofstream(dir / name) << "{\"partial";
        // The age is set after the stream has closed, since a later write would renew the
        // modification time.
        age(dir / name,
            std::string_view(name).starts_with(".fresh") ? std::chrono::minutes(1) : std::chrono::minutes(60));
    }
    makeApp();
    EXPECT_FALSE(fs::exists(dir / ".settings.json.Ab3dE9"));
    EXPECT_FALSE(fs::exists(dir / ".servers.json.Zq81Lm"));
    EXPECT_TRUE(fs::exists(dir / ".fresh.json.Qw3rty")) << "a save may still be writing it";
    EXPECT_TRUE(fs::exists(dir / "notes.Ab3dE9")) << "not named as ours";
    EXPECT_TRUE(logged("[App] Removed 2 temporary files that interrupted saves left behind"));
}

TEST_F(LifecycleTest, SecretsAreSealedUnderAKeyOnlyTheUserCanRead) {
    auto app = makeApp();
    const auto call = [&](const char* operation, const std::string& text) {
        return app->Call(operation, json::array({text}));
    };
    auto answer = call("ProtectSecret", "пароль-123");
    ASSERT_TRUE(answer.ok()) << answer.error().text();
    const std::string sealed = *answer;
    EXPECT_EQ(sealed.find("пароль"), std::string::npos);
    EXPECT_EQ(*call("UnprotectSecret", sealed), "пароль-123");
    EXPECT_NE(*call("ProtectSecret", "пароль-123"), sealed);  // a fresh nonce each time

    const auto key = home.path() / ".fernway" / "secret.key";
    // Compared for equality, so any bit for group or others, or an execute bit, fails the test.
    EXPECT_EQ(std::filesystem::status(key).permissions(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string tampered = sealed;
    // An 'A' becomes 'B' and anything else becomes 'A', so the text is sure to differ from the
    // sealed one while its length stays the same.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    // Altered, undecodable and empty input all give the same message, so the caller is not told
    // which step failed.
    for (const std::string& bad : {tampered, std::string("not base64!"), std::string()}) {
        auto opened = call("UnprotectSecret", bad);
        ASSERT_FALSE(opened.ok()) << bad;
        EXPECT_EQ(opened.error().text(), "cannot unprotect secret");
    }
}

}  // namespace
}  // namespace fernway::app
