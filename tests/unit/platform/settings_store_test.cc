/*
 * Drives ProxyManager over a JSON settings file in a temporary directory and checks both the
 * stored bytes and the answers read back. The fixture removes the session bus address, so enabling
 * writes the store and then fails with kNoDesktop, which the tests take as the expected outcome.
 * Managers share state through the file alone, so building a new one stands for a restart. The
 * last test covers how the default path follows from the environment.
 */
#include "platform/linux/system_proxy_settings.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file.h"
#include "client/sysproxy/proxy_manager.h"
#include "platform/atomic_file.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "unit/platform/scoped_env.h"

namespace fernway::platform {
namespace {

namespace fs = std::filesystem;

// The mask drops the file type and keeps the permission and set-id bits. A failed stat gives -1,
// which equals no real mode.
int permissionsOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

// The store alone: no desktop session bus, so nothing beyond the file is touched.
class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override { env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt); }

    // Builds a new object over the same file at each call, so two managers have nothing in memory
    // in common.
    std::shared_ptr<SystemProxySettings> settings() { return std::make_shared<LinuxSystemProxySettings>(path); }
    std::string stored() { return base::readFile(path.string()).value(); }
    // With no desktop to tell, the switch fails and says so, after the store took the values.
    static void enableWithoutDesktop(client::ProxyManager& manager) {
        // A failed ASSERT here leaves just this helper; the calling test carries on.
        const auto result = manager.SetSystemProxy(true);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().text(), kNoDesktop);
    }
    static constexpr std::string_view kNoDesktop =
        "failed to refresh system settings: no desktop proxy settings: no session bus";

    test::ScopedEnv env;
    test::TempDir dir;
    // Initialised from dir, so it has to be declared after it. The fixture does not create the two
    // directories in between; the first write has to.
    fs::path path = dir.path() / "config" / "fernway" / "proxy_settings.json";
    test::LogCapture log;
};

TEST_F(SettingsStoreTest, FreshProfileReadsAsSwitchedOff) {
    client::ProxyManager manager(settings());
    auto status = manager.GetStatus();
    ASSERT_TRUE(status.ok()) << status.error().text();
    EXPECT_FALSE(*status);
    EXPECT_FALSE(fs::exists(path)) << "reading writes nothing";
}

TEST_F(SettingsStoreTest, ValuesAreWrittenWholeAndSurviveARestart) {
    client::ProxyManager first(settings());
    enableWithoutDesktop(first);
    EXPECT_EQ(stored(), R"({
  "ProxyEnable": 1,
  "ProxyServer": "http=127.0.0.1:8888;https=127.0.0.1:8888",
  "ProxyOverride": "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;\u003clocal\u003e"
}
)");
    EXPECT_EQ(permissionsOf(path), 0600) << "it keeps a copy of the user's own proxy settings";
    EXPECT_EQ(permissionsOf(path.parent_path()), 0700);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";

    client::ProxyManager restarted(settings());
    // The two questions differ after a restart: IsEnabled does not pick up what the earlier
    // manager stored, while GetStatus reports the stored value.
    EXPECT_FALSE(restarted.IsEnabled());
    EXPECT_EQ(restarted.GetStatus().value(), true);
    // Switching off succeeds without a session bus, unlike switching on.
    ASSERT_TRUE(restarted.SetSystemProxy(false).ok());
    EXPECT_NE(stored().find("\"ProxyEnable\": 0"), std::string::npos);
    EXPECT_NE(stored().find("\"ProxyServer\": \"http=127.0.0.1:8888;"), std::string::npos) << "disabling keeps the server";
}

// A run that dies while connected leaves the proxy switched on in the store; the next start
// finds it there and switches it off.
TEST_F(SettingsStoreTest, LeftoverFromACrashedRunIsReset) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        client::ProxyManager crashing(settings());
        const auto enabled = crashing.SetSystemProxy(true);
        // Status 9 means the values were stored and the one expected error came back; anything
        // else gives 1. The child reports through its status because a failed ASSERT would return
        // into the test runner's copy in the forked process.
        std::_Exit(!enabled && enabled.error().text() == kNoDesktop ? 9 : 1);  // no clean-up of any kind
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);

    client::ProxyManager next(settings());
    auto reset = next.resetLeftover();
    ASSERT_TRUE(reset.ok()) << reset.error().text();
    // True means a leftover was found and switched off, false that there was none.
    EXPECT_TRUE(*reset);
    EXPECT_EQ(next.GetStatus().value(), false);
    EXPECT_FALSE(next.resetLeftover().value()) << "nothing left the second time";
}

TEST_F(SettingsStoreTest, DamagedFilesReadAsAFreshProfile) {
    // Empty, not JSON, JSON but not an object, and cut off: each reads as switched off, and
    // enabling then replaces the damaged text with a usable file.
    for (const char* text : {"", "not json", "[1,2]", "{\"ProxyEnable\": 1"}) {
        ASSERT_TRUE(writeFileAtomically(path, text).ok());
        client::ProxyManager manager(settings());
        EXPECT_EQ(manager.GetStatus().value(), false) << text;
        enableWithoutDesktop(manager);
        EXPECT_EQ(manager.GetStatus().value(), true) << text;
    }
}

TEST_F(SettingsStoreTest, ValuesOfTheWrongKindAreErrors) {
    ASSERT_TRUE(writeFileAtomically(path, R"({"ProxyEnable": "1", "ProxyServer": 5})").ok());
    // The key is opened once and the file is rewritten beneath it several times. Each get still
    // sees the new text, so values are read at the call and not kept from the opening.
    auto key = settings()->open(SystemProxySettings::Access::read);
    ASSERT_TRUE(key.ok());
    EXPECT_EQ((*key)->getInteger("ProxyEnable").error().text(), "value ProxyEnable is not an integer");
    EXPECT_EQ((*key)->getString("ProxyServer").error().text(), "value ProxyServer is not a string");
    EXPECT_EQ((*key)->getString("ProxyOverride").error().text(), "value ProxyOverride not found");
    // The accepted range is that of an unsigned 32-bit number: 4294967296 is one too many,
    // 4294967295 below is the largest that passes. 1.0 is refused although its value is whole.
    for (const char* text : {R"({"ProxyEnable": 4294967296})", R"({"ProxyEnable": -1})", R"({"ProxyEnable": 1.0})"}) {
        ASSERT_TRUE(writeFileAtomically(path, text).ok());
        EXPECT_FALSE((*key)->getInteger("ProxyEnable").ok()) << text;
    }
    ASSERT_TRUE(writeFileAtomically(path, R"({"ProxyEnable": 4294967295})").ok());
    EXPECT_EQ((*key)->getInteger("ProxyEnable").value(), 4294967295u);
}

TEST_F(SettingsStoreTest, UnusableStoreFailsTheSwitch) {
    fs::create_directories(path.parent_path().parent_path());
    // With a plain file in the directory's place, reading the store fails with "Not a directory".
    // A store that is merely absent reads as a fresh profile; this one must stop the switch before
    // the desktop is tried.
    ASSERT_TRUE(writeFileAtomically(path.parent_path(), "a file where the directory should be").ok());
    const auto result = client::ProxyManager(settings()).SetSystemProxy(true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text(), "failed to open registry key: failed to read " + path.string() + ": Not a directory");
}

TEST(SettingsStorePath, FollowsXdgConfigHome) {
    test::ScopedEnv env;
    env.set("XDG_CONFIG_HOME", "/tmp/xdg-config");
    EXPECT_EQ(SettingsStore::defaultPath().value(), "/tmp/xdg-config/fernway/proxy_settings.json");
    // A relative value is passed over as if unset, and the path falls back to .config under HOME.
    // With neither variable there is no path at all, and the call returns an error.
    env.set("XDG_CONFIG_HOME", "relative/ignored");
    env.set("HOME", "/home/someone");
    EXPECT_EQ(SettingsStore::defaultPath().value(), "/home/someone/.config/fernway/proxy_settings.json");
    env.set("XDG_CONFIG_HOME", std::nullopt);
    env.set("HOME", std::nullopt);
    EXPECT_FALSE(SettingsStore::defaultPath().ok());
}

}  // namespace
}  // namespace fernway::platform
