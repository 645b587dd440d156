/*
 * Drives ProxyManager against an in-memory settings store and compares the stored values, the
 * refresh count, the log lines and the manager's own enabled flag. Switching on writes
 * ProxyServer, ProxyEnable and ProxyOverride and then refreshes the desktop; switching off changes
 * ProxyEnable alone. Faults are planted in the store before the call under test, which shows where
 * the sequence stops and what it leaves behind.
 */
#include "client/sysproxy/proxy_manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fake/memory_proxy_settings.h"
#include "support/log_capture.h"

namespace fernway::client {
namespace {

using test::LogCapture;

using platform::MemoryProxySettings;
using ::testing::ElementsAre;
using Values = std::map<std::string, MemoryProxySettings::Value>;

// What the store holds after a full switch-on. The value types count in comparisons: ProxyEnable
// is an unsigned integer, the other two are strings.
const Values kEnabled = {{"ProxyServer", std::string(kProxyServerValue)},
                         {"ProxyEnable", 1u},
                         {"ProxyOverride", std::string(kProxyOverrideValue)}};

class ProxyManagerTest : public ::testing::Test {
protected:
    // Declared before manager, because members are initialised in declaration order and manager is
    // built from this pointer. The test keeps its own reference to look into the store.
    std::shared_ptr<MemoryProxySettings> settings = std::make_shared<MemoryProxySettings>();
    ProxyManager manager{settings};
    LogCapture log;
};

TEST_F(ProxyManagerTest, EnablingWritesTheThreeValuesAndDisablingOnlyProxyEnable) {
    EXPECT_EQ(kProxyOverrideValue.size(), 182u);
    // An old server entry must be overwritten, while a value the manager does not know must
    // survive both switches.
    settings->setValue("ProxyServer", std::string("http=old:1"));
    settings->setValue("Unrelated", std::string("kept"));

    ASSERT_TRUE(manager.SetSystemProxy(true).ok());
    Values want = kEnabled;
    want["Unrelated"] = std::string("kept");
    EXPECT_EQ(settings->values(), want);
    EXPECT_TRUE(manager.IsEnabled());
    EXPECT_EQ(settings->refreshCount(), 1);
    EXPECT_EQ(settings->lastAccess(), platform::SystemProxySettings::Access::write);

    ASSERT_TRUE(manager.SetSystemProxy(false).ok());
    // Server and override stay stored after switching off, so only this entry of the expected map
    // changes.
    want["ProxyEnable"] = 0u;
    EXPECT_EQ(settings->values(), want);
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_EQ(settings->refreshCount(), 2);
    EXPECT_THAT(log.lines(), ElementsAre("[Proxy] Windows registry updated: enabled (HTTP proxy bridge on 127.0.0.1:8888)",
                                         "[Proxy] Windows registry updated: disabled"));
}

TEST_F(ProxyManagerTest, FailingStepsStopTheSwitchAndKeepTheState) {
    struct Case {
        const char* name;
        bool enable;
        const char* failOpen;
        const char* failWriteOf;
        const char* failRefresh;
        const char* wantError;
        Values wantValues;
    };
    // For the disable rows, wantValues lists just what differs from kEnabled; the rest is filled
    // in below.
    const Values none;
    // The rows follow the order of the steps: open, ProxyServer, ProxyEnable, refresh. When
    // ProxyEnable fails, only ProxyServer is stored, so ProxyOverride is written after it.
    const Case cases[] = {
        {"open", true, "denied", nullptr, nullptr, "failed to open registry key: denied", none},
        {"server", true, nullptr, "ProxyServer", nullptr, "failed to set ProxyServer: disk full", none},
        {"enable", true, nullptr, "ProxyEnable", nullptr, "failed to enable proxy: disk full",
         {{"ProxyServer", std::string(kProxyServerValue)}}},
        {"disable", false, nullptr, "ProxyEnable", nullptr, "failed to disable proxy: disk full", none},
        // The values are written although the desktop never heard of them.
        {"refresh", true, nullptr, nullptr, "bus gone", "failed to refresh system settings: bus gone", kEnabled},
        {"refresh off", false, nullptr, nullptr, "bus gone", "failed to refresh system settings: bus gone",
         {{"ProxyEnable", 0u}}},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_shared<MemoryProxySettings>();
        ProxyManager subject(fresh);
        // Disabling is tried from the enabled state, so that a kept state shows.
        const bool wasEnabled = !c.enable;
        // This first switch must succeed, so it runs before any fault is planted.
        if (wasEnabled) {
            ASSERT_TRUE(subject.SetSystemProxy(true).ok());
        }
        Values want = c.wantValues;
        // try_emplace keeps entries that already exist: in "refresh off" ProxyEnable stays 0 and
        // the two strings are added, while "disable" ends up with all of kEnabled.
        if (wasEnabled)
            for (const auto& [name, value] : kEnabled) want.try_emplace(name, value);
        if (c.failOpen) fresh->failOpen(base::errorf("{}", c.failOpen));
        if (c.failWriteOf) fresh->failWrite(c.failWriteOf, base::errorf("disk full"));
        if (c.failRefresh) fresh->failRefresh(base::errorf("{}", c.failRefresh));

        const auto result = subject.SetSystemProxy(c.enable);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().text(), c.wantError) << c.name;
        // The flag moves only after the refresh succeeds, even where the stored values have
        // already changed.
        EXPECT_EQ(subject.IsEnabled(), wasEnabled) << c.name;
        EXPECT_EQ(fresh->values(), want) << c.name;
    }
}

TEST_F(ProxyManagerTest, OverrideFailureIsOnlyAWarning) {
    // ProxyOverride is the one write whose failure does not stop the switch: the value stays
    // absent, a warning is logged and the proxy still counts as enabled.
    settings->failWrite("ProxyOverride", base::errorf("too long"));
    ASSERT_TRUE(manager.SetSystemProxy(true).ok());
    EXPECT_TRUE(manager.IsEnabled());
    EXPECT_EQ(settings->values().count("ProxyOverride"), 0u);
    EXPECT_THAT(log.lines(), ElementsAre("[Proxy] Warning: failed to set ProxyOverride: too long",
                                         "[Proxy] Windows registry updated: enabled (HTTP proxy bridge on 127.0.0.1:8888)"));
}

TEST_F(ProxyManagerTest, StatusReadsProxyEnable) {
    struct Case {
        std::optional<MemoryProxySettings::Value> value;
        bool want;
        const char* wantError;
    };
    // Only the integer 1 means on. The integer 2 reads as off without an error, while a string or
    // a missing value is an error.
    const Case cases[] = {
        {1u, true, nullptr},
        {0u, false, nullptr},
        {2u, false, nullptr},
        {std::string("1"), false, "value ProxyEnable is not an integer"},
        {std::nullopt, false, "value ProxyEnable not found"},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<MemoryProxySettings>();
        ProxyManager subject(fake);
        if (c.value) fake->setValue("ProxyEnable", *c.value);
        const auto status = subject.GetStatus();
        // A status query must open the settings for reading only, also when it then fails.
        EXPECT_EQ(fake->lastAccess(), platform::SystemProxySettings::Access::read);
        if (c.wantError) {
            ASSERT_FALSE(status.ok());
            EXPECT_EQ(status.error().text(), c.wantError);
            continue;
        }
        ASSERT_TRUE(status.ok()) << status.error().text();
        EXPECT_EQ(*status, c.want);
        // GetStatus also brings the manager's flag in line with what it read.
        EXPECT_EQ(subject.IsEnabled(), c.want);
    }
    settings->failOpen(base::errorf("no key"));
    const auto status = manager.GetStatus();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().text(), "failed to open registry key: no key");
}

TEST_F(ProxyManagerTest, ResetLeftoverSwitchesOffOnlyOurOwnProxy) {
    struct Case {
        const char* name;
        Values before;
        bool wantReset;
        Values after;
    };
    // A reset changes ProxyEnable only, so a proxy that was left on ends up equal to the row that
    // was already off.
    Values disabled = kEnabled;
    disabled["ProxyEnable"] = 0u;
    // ProxyEnable is still 1 here; the foreign ProxyServer alone must prevent the reset.
    Values someoneElses = kEnabled;
    someoneElses["ProxyServer"] = std::string("corp-proxy.example:3128");
    const Case cases[] = {
        {"left on by a crashed run", kEnabled, true, disabled},
        {"already off", disabled, false, disabled},
        {"the user's own proxy", someoneElses, false, someoneElses},
    };
    for (const Case& c : cases) {
        auto fake = std::make_shared<MemoryProxySettings>();
        for (const auto& [name, value] : c.before) fake->setValue(name, value);
        ProxyManager fresh(fake);  // a new process knows nothing but the stored values
        const auto reset = fresh.resetLeftover();
        ASSERT_TRUE(reset.ok()) << c.name << ": " << reset.error().text();
        EXPECT_EQ(*reset, c.wantReset) << c.name;
        EXPECT_EQ(fake->values(), c.after) << c.name;
        // The desktop is told only when something changed. Seeding through setValue does not count
        // as a refresh.
        EXPECT_EQ(fake->refreshCount(), c.wantReset ? 1 : 0) << c.name;
        // Checked only for rows that reset; the flag is left open for the user's own proxy, which
        // really is on.
        EXPECT_FALSE(fresh.IsEnabled() && c.wantReset) << c.name;
    }
}

}  // namespace
}  // namespace fernway::client
