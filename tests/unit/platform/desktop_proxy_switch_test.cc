#include "platform/linux/desktop_proxy_switch.h"

#include <gtest/gtest.h>

namespace fernway::platform {
namespace {

const std::string kHost(kHttpHostKey), kPort(kHttpPortKey), kMode(kModeKey);
const std::string kIgnore = "org.gnome.system.proxy ignore-hosts";

const DesktopValues kOurs = {{kHost, "'127.0.0.1'"}, {kPort, "8888"}, {kIgnore, "['localhost']"}, {kMode, "'manual'"}};
// An old proxy the user had switched off.
const DesktopValues kUsers = {{kHost, "'proxy.corp.example'"}, {kPort, "3128"}, {kIgnore, "@as []"}, {kMode, "'none'"}};
// A proxy of their own that the user set up after ours, in the mode ours uses too.
const DesktopValues kUsersNew = {{kHost, "'new.corp.example'"},
                                 {kPort, "8080"},
                                 {kIgnore, "['intranet']"},
                                 {kMode, "'manual'"}};

// The desktop as a switch interrupted part way left it: the keys named hold ours, the rest the user's.
DesktopValues mixed(std::initializer_list<std::string> ours, const DesktopValues& users = kUsers) {
    DesktopValues values = users;
    for (const auto& key : ours) values[key] = kOurs.at(key);
    return values;
}

TEST(DesktopProxySwitch, TheUsersValuesAreThoseTheDesktopHeldBeforeAnyOfOurs) {
    struct Case {
        const char* name;
        DesktopValues current;
        bool earlier;  // a record left by a switch that was not undone
        DesktopValues wantBefore;
    };
    DesktopValues modeChanged = kOurs;
    modeChanged[kMode] = "'auto'";
    DesktopValues modeChangedBefore = kUsers;
    modeChangedBefore[kMode] = "'auto'";
    const Case cases[] = {
        {"first switch", kUsers, false, kUsers},
        {"switching on twice", kOurs, true, kUsers},
        {"an enable killed half way, then enabled again", mixed({kHost}), true, kUsers},
        {"the user set a proxy of their own since", kUsersNew, true, kUsersNew},
        {"the user changed the mode while ours was on", modeChanged, true, modeChangedBefore},
    };
    const DesktopSwitch left{kUsers, kOurs};
    for (const auto& c : cases) {
        const auto next = switchTo(kOurs, c.current, c.earlier ? std::optional(left) : std::nullopt);
        EXPECT_EQ(next.before, c.wantBefore) << c.name;
        EXPECT_EQ(next.applied, kOurs) << c.name;
    }
}

TEST(DesktopProxySwitch, PuttingBackWritesOnlyTheKeysThatStillHoldOurs) {
    struct Case {
        const char* name;
        DesktopValues current;
        DesktopValues want;
    };
    DesktopValues modeChanged = kOurs;
    modeChanged[kMode] = "'auto'";
    const Case cases[] = {
        {"switched on", kOurs, kUsers},
        // What left GNOME in manual mode pointing at the user's old proxy.
        {"killed before the mode went back", mixed({kMode}), {{kMode, "'none'"}}},
        {"killed after the first key went back",
         mixed({kPort, kIgnore, kMode}),
         {{kPort, "3128"}, {kIgnore, "@as []"}, {kMode, "'none'"}}},
        {"killed switching on before the mode",
         mixed({kHost, kPort, kIgnore}),
         {{kHost, "'proxy.corp.example'"}, {kPort, "3128"}, {kIgnore, "@as []"}}},
        {"already back", kUsers, {}},
        {"the user changed the mode while ours was on",
         modeChanged,
         {{kHost, "'proxy.corp.example'"}, {kPort, "3128"}, {kIgnore, "@as []"}}},
        // Their manual mode is theirs, not a leftover of ours; a key still ours goes back.
        {"the user set a proxy of their own since", mixed({kIgnore}, kUsersNew), {{kIgnore, "@as []"}}},
        {"the desktop lost a key", {{kMode, "'manual'"}}, {}},
    };
    const DesktopSwitch record{kUsers, kOurs};
    for (const auto& c : cases) EXPECT_EQ(restoration(record, c.current), c.want) << c.name;
}

TEST(DesktopProxySwitch, TheRecordReadsBackAndOlderRecordsStillRead) {
    const DesktopSwitch record{kUsers, kOurs};
    EXPECT_EQ(parseSwitch(switchText(record), {}).value(), record);

    // Kept by a version that recorded the user's values alone.
    const auto legacy = parseSwitch(
        R"({"org.gnome.system.proxy.http host": "'proxy.corp.example'", "org.gnome.system.proxy.http port": "3128",
            "org.gnome.system.proxy ignore-hosts": "@as []", "org.gnome.system.proxy mode": "'none'"})",
        kOurs);
    ASSERT_TRUE(legacy.ok()) << legacy.error().text();
    EXPECT_EQ(*legacy, record);

    for (const char* text :
         {"", "not json", "[]", R"({"before": {"x": 1}, "applied": {}})", R"({"before": {}})", R"({"x": null})"}) {
        const auto parsed = parseSwitch(text, kOurs);
        ASSERT_FALSE(parsed.ok()) << text;
        EXPECT_EQ(parsed.error().text(), "the saved desktop proxy settings are unreadable") << text;
    }
}

}  // namespace
}  // namespace fernway::platform
