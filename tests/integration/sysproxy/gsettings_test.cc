// The system proxy against GNOME's real settings: a private session bus with the dconf settings
// service behind it, driven and checked with the gsettings tool.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/sysproxy/proxy_manager.h"
#include "platform/command.h"
#include "platform/linux/gnome_proxy.h"
#include "platform/linux/session_bus.h"
#include "platform/linux/system_proxy_settings.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "unit/platform/scoped_env.h"

namespace fernway::client {
namespace {

using test::LogCapture;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns the value as gsettings prints it, so strings keep their quotes: 'none', not none. A
// failed run gives a text that equals no setting, so the comparison fails and shows why.
std::string gsettingsGet(const std::string& schema, const std::string& key) {
    auto run = platform::runCommand({"gsettings", "get", schema, key}, 10s);
    if (!run || run->exitCode != 0) return "<gsettings get failed>";
    // Cuts the newline at the end. If there is nothing but newlines, npos + 1 wraps to 0 and the
    // result is empty.
    return run->out.substr(0, run->out.find_last_not_of('\n') + 1);
}

// Every test gets its own directory, environment and bus, so settings written by one are not seen
// by the next. The gsettings tool and the code under test find that bus through the environment
// set here.
class GSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // dconf keeps its database under XDG_CONFIG_HOME; the settings service inherits this
        // environment from the bus, so nothing of the user's own desktop is touched.
        fs::create_directories(dir.path() / "config");
        fs::create_directories(dir.path() / "runtime");
        // The runtime directory is meant to be accessible to its owner alone.
        fs::permissions(dir.path() / "runtime", fs::perms::owner_all);
        env.set("XDG_CONFIG_HOME", (dir.path() / "config").string());
        env.set("XDG_RUNTIME_DIR", (dir.path() / "runtime").string());
        // A backend inherited from outside, such as memory, would lose each write when the
        // gsettings process ends.
        env.set("GSETTINGS_BACKEND", std::nullopt);
        env.set("DBUS_SESSION_BUS_ADDRESS", busAddress);

        // --nofork keeps the daemon as the process started here, so running() and pid() refer to
        // the bus itself and not to a parent that has already exited.
        auto daemon = test::ChildProcess::start(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + busAddress}, dir.path() / "bus.log");
        ASSERT_TRUE(daemon.ok()) << daemon.error().text();
        bus.emplace(std::move(*daemon));
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // The daemon needs a moment before it accepts connections. Its state is checked before the
        // deadline, so a bus that died fails at once and with its own log.
        while (!platform::sessionBusReachable()) {
            ASSERT_TRUE(bus->running()) << bus->output();
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the session bus did not come up";
            std::this_thread::sleep_for(20ms);
        }
        // An untouched database answers with the schema's default. This also shows, before any
        // test body runs, that the schema is installed and the settings service replies.
        ASSERT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'none'");
    }

    // A child process switches our proxy on and dies without switching it off.
    void enableProxyAndCrash() {
        // A fork gives the crash a process of its own while the store directory and the bus stay
        // shared with the test.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ProxyManager crashing(settings());
            // _Exit runs no destructors, so the manager gets no chance to switch off, and the
            // child's copies of the fixture members do not stop the bus or delete the directory.
            std::_Exit(crashing.SetSystemProxy(true).ok() ? 9 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Status 9 is the child's word that enabling worked; with anything else there would be no
        // leftover proxy to test.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    }

    // The bus is empty if SetUp failed early. The check for a positive pid matters because kill
    // with 0 would signal the test's own process group.
    void TearDown() override {
        // The bus and the settings service it started share the bus's process group.
        if (bus && bus->pid() > 0) ::kill(-bus->pid(), SIGTERM);
        bus.reset();
    }

    // Each call builds a new object over the same store file, so a new manager sees what an
    // earlier one, or a process that died, has left there.
    std::shared_ptr<platform::SystemProxySettings> settings() {
        return std::make_shared<platform::LinuxSystemProxySettings>(dir.path() / "store" / "proxy_settings.json");
    }

    // The order of the members counts: busAddress is built from dir, and destruction runs
    // backwards, so the bus goes before the environment is restored and the directory removed.
    test::TempDir dir;
    test::ScopedEnv env;
    const std::string busAddress = "unix:path=" + (dir.path() / "bus").string();
    std::optional<test::ChildProcess> bus;
    LogCapture log;
};

TEST_F(GSettingsTest, EnablingPointsGnomeAtTheBridgeAndDisablingSwitchesItOff) {
    ProxyManager manager(settings());
    const auto enabled = manager.SetSystemProxy(true);
    ASSERT_TRUE(enabled.ok()) << enabled.error().text();
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'manual'");
    for (const char* scheme : {"http", "https"}) {
        EXPECT_EQ(gsettingsGet(std::string("org.gnome.system.proxy.") + scheme, "host"), "'127.0.0.1'") << scheme;
        EXPECT_EQ(gsettingsGet(std::string("org.gnome.system.proxy.") + scheme, "port"), "8888") << scheme;
    }
    // The expected text is built with the platform code's own conversion, so this checks that the
    // list arrives in GNOME, not how the override string is translated.
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "ignore-hosts"),
              platform::gvariantStringList(platform::ignoreHostsFromOverride(kProxyOverrideValue)));
    EXPECT_TRUE(manager.GetStatus().value());

    const auto disabled = manager.SetSystemProxy(false);
    ASSERT_TRUE(disabled.ok()) << disabled.error().text();
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'none'");
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy.http", "host"), "''") << "disabling puts back what was there";
    EXPECT_FALSE(manager.GetStatus().value());
}

TEST_F(GSettingsTest, ProxyLeftByACrashedRunIsSwitchedOffAtTheNextStart) {
    enableProxyAndCrash();
    ASSERT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'manual'");

    // This manager never enabled anything itself, so it can learn of the leftover only from the
    // store file and the desktop.
    ProxyManager next(settings());
    const auto reset = next.resetLeftover();
    ASSERT_TRUE(reset.ok()) << reset.error().text();
    // True means that something had to be undone; the tests below expect false when there is
    // nothing.
    EXPECT_TRUE(*reset);
    EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'none'");
}

// With a backend that forgets every write when gsettings exits, gsettings still exits 0: only
// reading the value back shows that the desktop never took it.
TEST_F(GSettingsTest, ReadBackCatchesAChangeThatDidNotTake) {
    // gsettings inherits this variable. The write and the read back are separate processes, so the
    // second one starts again from the default 'none'.
    env.set("GSETTINGS_BACKEND", "memory");
    ProxyManager manager(settings());
    const auto result = manager.SetSystemProxy(true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(),
              "failed to refresh system settings: org.gnome.system.proxy mode reads back as 'none' instead of 'manual': "
              "the desktop's settings service did not take the change");
    // The two answers differ on purpose: the failed switch does not count as enabled, while the
    // status still reflects the stored values.
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_TRUE(manager.GetStatus().value()) << "the stored values stay written";
}

TEST_F(GSettingsTest, WithoutGnomeProxySettingsEnablingFailsAndSaysWhatIsMissing) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> environment;
        const char* want;
    };
    // An empty directory stands in for every place where schemas are searched, so the schema
    // cannot be found although the bus works.
    const fs::path empty = dir.path() / "no-schemas";
    fs::create_directories(empty);
    const Case cases[] = {
        {"no bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir.path() / "no-bus-here").string()}},
         "failed to refresh system settings: no desktop proxy settings: no session bus"},
        {"no schema",
         {{"XDG_DATA_DIRS", empty.string()}, {"XDG_DATA_HOME", empty.string()}, {"GSETTINGS_SCHEMA_DIR", empty.string()}},
         "failed to refresh system settings: no desktop proxy settings: the org.gnome.system.proxy schema is not "
         "installed"},
    };
    for (const auto& c : cases) {
        {
            // Lives only in this inner block, so the fixture's bus address and the normal schema
            // paths are back before the mode is read below.
            test::ScopedEnv missing;
            for (const auto& [name, value] : c.environment) missing.set(name, value);
            ProxyManager manager(settings());
            const auto result = manager.SetSystemProxy(true);
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().text(), c.want) << c.name;
            EXPECT_FALSE(manager.IsEnabled()) << c.name;
        }
        // A refused attempt must leave the real desktop as it was.
        EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), "'none'") << c.name;
    }
}

// The user's own proxy, set up before connecting, with every key enabling writes.
const std::pair<std::string, std::string> kUserProxy[] = {
    {"org.gnome.system.proxy.http host", "'proxy.corp.example'"},
    {"org.gnome.system.proxy.http port", "3128"},
    {"org.gnome.system.proxy.https host", "'secure.corp.example'"},
    {"org.gnome.system.proxy.https port", "3129"},
    {"org.gnome.system.proxy ignore-hosts", "['intranet.example', '10.0.0.0/8']"},
    {"org.gnome.system.proxy mode", "'manual'"},
};

// Writes in the order of the table, with the mode last, so 'manual' comes into force only when
// hosts and ports are in place.
void setUserProxy() {
    for (const auto& [key, value] : kUserProxy) {
        // The name holds schema and key with one blank between them: "org.gnome.system.proxy.http
        // host" splits into "org.gnome.system.proxy.http" and "host".
        const auto space = key.find(' ');
        auto run = platform::runCommand({"gsettings", "set", key.substr(0, space), key.substr(space + 1), value}, 10s);
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but goes
        // on.
        ASSERT_TRUE(run && run->exitCode == 0) << key;
    }
}

void expectUserProxy(const std::string& when) {
    for (const auto& [key, value] : kUserProxy) {
        const auto space = key.find(' ');
        EXPECT_EQ(gsettingsGet(key.substr(0, space), key.substr(space + 1)), value) << key << " " << when;
    }
}

TEST_F(GSettingsTest, TheUsersOwnProxyComesBackAfterOurs) {
    setUserProxy();
    {
        ProxyManager manager(settings());
        ASSERT_TRUE(manager.SetSystemProxy(true).ok());
        ASSERT_EQ(gsettingsGet("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
        ASSERT_TRUE(manager.SetSystemProxy(true).ok()) << "enabling twice";
        const auto disabled = manager.SetSystemProxy(false);
        ASSERT_TRUE(disabled.ok()) << disabled.error().text();
    }
    expectUserProxy("after disconnecting");

    // The same promise when nobody switches off: the values must come back from what the dead
    // process stored.
    enableProxyAndCrash();
    ASSERT_EQ(gsettingsGet("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
    const auto reset = ProxyManager(settings()).resetLeftover();
    ASSERT_TRUE(reset.ok()) << reset.error().text();
    EXPECT_TRUE(*reset);
    expectUserProxy("at the start after a crash");
}

// gsettings, for a child process that is to die at the write of the mode: the moment between the
// keys a switch writes and the mode that puts them in force.
fs::path gsettingsKillingAtTheMode(const fs::path& dir) {
    // The wrapper must call the real tool by its full path. By name it would find itself, since
    // its directory is put first in PATH.
    std::string real;
    // Tries one directory per round: "/a:/b" gives /a, then the rest "/b", which has no colon and
    // therefore empties the view and ends the loop.
    for (std::string_view path = std::getenv("PATH"); !path.empty();) {
        const auto colon = path.find(':');
        const fs::path candidate = fs::path(path.substr(0, colon)) / "gsettings";
        if (::access(candidate.c_str(), X_OK) == 0) {
            real = candidate.string();
            break;
        }
        path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    }
    const fs::path bin = dir / "killing-bin";
    fs::create_directories(bin);
    // The stream is a temporary, so the script is written and closed at the end of this statement.
    // $PPID is the process that started the script, which is the one to die; other calls go on to
    // the real tool with their arguments unchanged.
    std::ofstream(bin / "gsettings") << "#!/bin/sh\n"
                                        "if [ \"$1 $2 $3\" = \"set org.gnome.system.proxy mode\" ]; then\n"
                                        "  kill -KILL $PPID\n"
                                        "  exit 1\n"
                                        "fi\n"
                                        "exec " +
                                            real + " \"$@\"\n";
    fs::permissions(bin / "gsettings", fs::perms(0755));
    return bin;
}

// Hosts and ports are filled in but the mode is 'none', so a restore that brings back the keys and
// forgets the mode, or the reverse, is noticed.
const std::pair<std::string, std::string> kUsersOldProxy[] = {
    {"org.gnome.system.proxy.http host", "'old-proxy.example'"},     {"org.gnome.system.proxy.http port", "3128"},
    {"org.gnome.system.proxy.https host", "'old-proxy.example'"},    {"org.gnome.system.proxy.https port", "3128"},
    {"org.gnome.system.proxy ignore-hosts", "['intranet.example']"}, {"org.gnome.system.proxy mode", "'none'"},
};
// Differs from the old table in every key, so a single value taken from an older copy shows up.
const std::pair<std::string, std::string> kUsersNewProxy[] = {
    {"org.gnome.system.proxy.http host", "'new-proxy.example'"},  {"org.gnome.system.proxy.http port", "8080"},
    {"org.gnome.system.proxy.https host", "'new-proxy.example'"}, {"org.gnome.system.proxy.https port", "8443"},
    {"org.gnome.system.proxy ignore-hosts", "['other.example']"}, {"org.gnome.system.proxy mode", "'manual'"},
};

// Taking the array by reference lets the compiler deduce its length, so the loop covers the whole
// table.
template <std::size_t N>
void setDesktop(const std::pair<std::string, std::string> (&values)[N]) {
    for (const auto& [key, value] : values) {
        const auto space = key.find(' ');
        auto run = platform::runCommand({"gsettings", "set", key.substr(0, space), key.substr(space + 1), value}, 10s);
        ASSERT_TRUE(run && run->exitCode == 0) << key;
    }
}

template <std::size_t N>
void expectDesktop(const std::pair<std::string, std::string> (&values)[N], const std::string& when) {
    for (const auto& [key, value] : values) {
        const auto space = key.find(' ');
        EXPECT_EQ(gsettingsGet(key.substr(0, space), key.substr(space + 1)), value) << key << " " << when;
    }
}

// A run killed in the middle of either switch leaves the desktop half switched. The next start
// finishes putting the user's values back, and a connection after it gives back the user's values
// of that moment, never an older copy.
TEST_F(GSettingsTest, ASwitchKilledHalfWayIsFinishedAtTheNextStart) {
    struct Case {
        const char* name;
        bool killedSwitchingOff;
        bool userSetsANewProxy;  // by hand, before the next start
    };
    const Case cases[] = {
        {"killed switching off", true, false},
        {"killed switching on", false, false},
        {"killed switching off, then the user set a proxy of their own", true, true},
    };
    const fs::path killingBin = gsettingsKillingAtTheMode(dir.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case saved. The desktop itself keeps its values between cases,
        // which is why the next line writes all the keys again.
        fs::remove_all(dir.path() / "store");
        setDesktop(kUsersOldProxy);
        // Switching off needs a proxy that is on, so it is enabled here with the real tool, before
        // the child gets the killing one.
        if (c.killedSwitchingOff) ASSERT_TRUE(ProxyManager(settings()).SetSystemProxy(true).ok());

        // PATH is changed in the child only; the parent goes on using the real gsettings for its
        // checks.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv("PATH", (killingBin.string() + ":" + std::getenv("PATH")).c_str(), 1);
            (void)ProxyManager(settings()).SetSystemProxy(!c.killedSwitchingOff);
            std::_Exit(1);  // not reached: killed at the mode
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Death by SIGKILL proves that the write of the mode was reached. A normal exit would mean
        // that the switch ended without it.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // Half switched: the mode is still the one before, the keys are already the other side's.
        EXPECT_EQ(gsettingsGet("org.gnome.system.proxy", "mode"), c.killedSwitchingOff ? "'manual'" : "'none'");
        EXPECT_EQ(gsettingsGet("org.gnome.system.proxy.http", "host"),
                  c.killedSwitchingOff ? "'old-proxy.example'" : "'127.0.0.1'");

        if (c.userSetsANewProxy) setDesktop(kUsersNewProxy);
        const auto reset = ProxyManager(settings()).resetLeftover();
        ASSERT_TRUE(reset.ok()) << reset.error().text();
        EXPECT_TRUE(*reset);
        const auto& users = c.userSetsANewProxy ? kUsersNewProxy : kUsersOldProxy;
        // In the third case the user's newer values must survive the reset: the host stays
        // 'new-proxy.example', although the store was written when it was 'old-proxy.example'.
        expectDesktop(users, "at the next start");

        // A full connection after the repair shows which values are saved now. A stale copy in the
        // store would come to light only at this switch-off.
        ProxyManager next(settings());
        ASSERT_TRUE(next.SetSystemProxy(true).ok());
        ASSERT_EQ(gsettingsGet("org.gnome.system.proxy.http", "host"), "'127.0.0.1'");
        const auto off = next.SetSystemProxy(false);
        ASSERT_TRUE(off.ok()) << off.error().text();
        expectDesktop(users, "after the next connection");
        // Yet another manager reads the store, so a record of the switch that was not closed would
        // make this true.
        EXPECT_FALSE(ProxyManager(settings()).resetLeftover().value()) << "nothing is left to finish";
    }
}

// A desktop in 'manual' mode is not proof that the proxy is ours. Without a stored record,
// switching off must succeed and change nothing, and the reset must report that it had nothing to
// do.
TEST_F(GSettingsTest, AProxyWeDidNotSetIsLeftAlone) {
    setUserProxy();
    ProxyManager manager(settings());
    ASSERT_TRUE(manager.SetSystemProxy(false).ok());
    EXPECT_FALSE(manager.resetLeftover().value());
    expectUserProxy("after switching off and resetting");
}

}  // namespace
}  // namespace fernway::client
