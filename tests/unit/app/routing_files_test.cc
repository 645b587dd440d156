// The rules files, the desktop entries the application picker reads and the Cisco detection.
#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/routing/applications.h"
#include "app/routing/routing_controller.h"
#include "app/routing/rules_file.h"
#include "base/file.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;
using client::RoutingRule;
using ::testing::ElementsAre;

// A fresh directory for each test, with the rules file's path derived from it. That makes the
// declaration order matter: dir must be initialised before file.
class RulesFileTest : public ::testing::Test {
protected:
    // Plants raw text without going through writeRules. Binary mode keeps the bytes exact, and the
    // unnamed stream is flushed and closed when the statement ends.
    void store(const std::string& text) { std::ofstream(file.path, std::ios::binary) << text; }
    std::string stored(const fs::path& path) { return base::readFile(path.string()).value(); }

    test::TempDir dir;
    RulesFile file = splitTunnelRulesFile(dir.path());
};

TEST_F(RulesFileTest, RoundTrip) {
    // The list is stored without judging it: "nonsense" as a type, "elsewhere" as an action, a
    // priority of -3 and an empty id all survive, as do non-ASCII text and characters special to
    // HTML.
    const std::vector<RoutingRule> cases[] = {
        {},
        {{"a", "domain", "a.example", "direct", 50, "Импорт: a"}},
        {{"x", "nonsense", "", "elsewhere", -3, ""}, {"", "ip", "10.0.0.0/8", "block", 0, "<&>"}},
    };
    for (const auto& rules : cases) {
        ASSERT_TRUE(writeRules(file, rules).ok());
        EXPECT_EQ(readRules(file).value(), rules);
        // Of the three lists only the empty one ends up as null in the file, that being the
        // default text for no rules.
        EXPECT_EQ(holdsNull(file), rules.empty());
    }
    // Looked at after three writes to the same path, so replacing the file has to leave its mode
    // right too: the owner writes, everyone may read.
    struct stat info {};
    ASSERT_EQ(::stat(file.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);

    // Comparing whole text fixes the layout, which reading back would not reveal: field order,
    // two-space indent and no final newline.
    ASSERT_TRUE(writeRules(file, {{"a", "domain", "a.example", "direct", 50, "d"}}).ok());
    EXPECT_EQ(stored(file.path), R"([
  {
    "id": "a",
    "type": "domain",
    "match": "a.example",
    "action": "direct",
    "priority": 50,
    "description": "d"
  }
])");
    // Overrides the text for an empty list, so the file holds [] and not null.
    ASSERT_TRUE(writeRules(file, {}, "[]").ok());
    EXPECT_EQ(stored(file.path), "[]");
}

// Tells files that simply hold no rules from files that cannot be used. The first kind reads as an
// empty list without an error, the second must fail with the exact message.
TEST_F(RulesFileTest, ReadingWhatIsThere) {
    struct Case {
        const char* text;  // nullptr: no file
        std::size_t rules;
        const char* error;
    };
    // "ID" and "Priority" are accepted for id and priority, and the null beside them counts as a
    // second rule. A bad field is reported with the rule's index, counted from 0, and the value
    // found there.
    const Case cases[] = {
        {nullptr, 0, nullptr},
        {"null", 0, nullptr},
        {"[]", 0, nullptr},
        {R"([{"ID":"a","Priority":7}, null])", 2, nullptr},
        {"[{", 0, "failed to parse split tunnel rules: invalid JSON"},
        {R"({"id":"a"})", 0,
         "failed to parse split tunnel rules: cannot unmarshal object into a list of routing rules"},
        {R"([{"priority":"high"}])", 0,
         "failed to parse split tunnel rules: rule 0: cannot unmarshal \"high\" into rule field priority of type int"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case stored, so that a case with no text really meets a missing
        // file.
        fs::remove(file.path);
        if (c.text) store(c.text);
        auto rules = readRules(file);
        if (c.error) {
            ASSERT_FALSE(rules.ok()) << c.text;
            EXPECT_EQ(rules.error().text(), c.error);
        } else {
            ASSERT_TRUE(rules.ok()) << rules.error().text();
            EXPECT_EQ(rules->size(), c.rules) << (c.text ? c.text : "no file");
        }
    }
}

// A hand edit with a stray comma must not be lost when rules are saved over it: the original bytes
// go to a file named with ".unreadable" added, and the new rules take its place.
TEST_F(RulesFileTest, AnUnreadableFileIsKeptBesideItBeforeItIsReplaced) {
    test::LogCapture log;
    store("[{\"id\": \"hand edited\",}]");
    ASSERT_TRUE(writeRules(file, {{"b", "keyword", "ads", "block", 1, ""}}).ok());
    EXPECT_EQ(stored(fs::path(file.path.string() + ".unreadable")), "[{\"id\": \"hand edited\",}]");
    EXPECT_EQ(readRules(file).value().size(), 1u);
    // Counted before the second write, so this one line belongs to setting the unreadable file
    // aside.
    EXPECT_EQ(log.lines().size(), 1u);

    // A readable file is replaced without a copy.
    fs::remove(file.path.string() + ".unreadable");
    // By now the file holds the valid rule from the first write. With the old copy deleted, any
    // copy found afterwards would have been made by this write.
    ASSERT_TRUE(writeRules(file, {}).ok());
    EXPECT_FALSE(fs::exists(file.path.string() + ".unreadable"));
}

TEST(BuiltInRules, ListedWithTheirSource) {
    const auto rules = RoutingController::GetBuiltInRoutingRules();
    // Local rules take indexes 0 to 12 and built-in ones 13 to 53. The assertion also keeps the
    // lookups below within the list.
    ASSERT_EQ(rules.size(), 13u + 41u);
    EXPECT_EQ(rules[0], nlohmann::json({{"id", "local-localhost"},
                                        {"type", "domain"},
                                        {"match", "localhost"},
                                        {"action", "direct"},
                                        {"priority", 100},
                                        {"description", "Local domain"},
                                        {"source", "local"}}));
    EXPECT_EQ(rules[13]["source"], "builtin");
    EXPECT_EQ(rules[53]["source"], "builtin");
}

TEST(DesktopEntries, WhatIsOffered) {
    struct Case {
        const char* text;
        // Empty when the entry must not be offered at all.
        std::optional<std::pair<const char*, const char*>> want;  // name, path
    };
    // Exec is cut down to the program: "%F" and "--flag" go, and quotes hold a path with a space
    // together. Spaces around "=" are allowed, Name[ru] does not replace Name, and the keys of a
    // later group are ignored. An entry is turned down if it is a link, is marked NoDisplay or
    // Hidden, lacks Exec or has no [Desktop Entry] group.
    const Case cases[] = {
        {"[Desktop Entry]\nType=Application\nName=Editor\nExec=/opt/editor/bin/editor %F\n",
         std::pair{"Editor", "/opt/editor/bin/editor"}},
        {"[Desktop Entry]\nName=Quoted\nType=Application\nExec=\"/opt/My App/run\" --flag\n",
         std::pair{"Quoted", "/opt/My App/run"}},
        {"# comment\n[Desktop Entry]\nType = Application\nName[ru]=Редактор\nName=Spaced\nExec = /bin/spaced\n"
         "[Desktop Action new]\nName=Other\nExec=/bin/other\n",
         std::pair{"Spaced", "/bin/spaced"}},
        {"[Desktop Entry]\nType=Link\nName=Site\nURL=https://example.org\n", std::nullopt},
        {"[Desktop Entry]\nType=Application\nName=Hidden\nExec=/bin/h\nNoDisplay=true\n", std::nullopt},
        {"[Desktop Entry]\nType=Application\nName=Gone\nExec=/bin/g\nHidden=true\n", std::nullopt},
        {"[Desktop Entry]\nType=Application\nName=No program\n", std::nullopt},
        {"[Other]\nType=Application\nName=Wrong group\nExec=/bin/w\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = parseDesktopEntry(c.text);
        // Both sides must agree on whether there is an entry before either is dereferenced. When
        // neither has one, the case is finished.
        ASSERT_EQ(found.has_value(), c.want.has_value()) << c.text;
        if (!found) continue;
        EXPECT_EQ(found->Name, c.want->first);
        EXPECT_EQ(found->Path, c.want->second);
        EXPECT_EQ(toJson(*found), nlohmann::json({{"name", c.want->first}, {"path", c.want->second}}));
    }
}

// Covers both XDG variables at once: the home directory, including a subdirectory of its
// applications, and a colon-separated list whose second directory does not exist and must do no
// harm.
TEST(DesktopEntries, InstalledApplicationsFromTheDataDirectories) {
    test::TempDir home, shared;
    fs::create_directories(home.path() / "applications" / "sub");
    fs::create_directories(shared.path() / "applications");
    std::ofstream(home.path() / "applications" / "sub" / "b.desktop")
        << "[Desktop Entry]\nType=Application\nName=B\nExec=/b\n";
    std::ofstream(home.path() / "applications" / "a.desktop") << "[Desktop Entry]\nType=Application\nName=A\nExec=/a\n";
    // Its contents would make a valid entry, so if N stays out of the list, it is the file name's
    // ending that decides.
    std::ofstream(home.path() / "applications" / "notes.txt") << "[Desktop Entry]\nType=Application\nName=N\nExec=/n\n";
    std::ofstream(shared.path() / "applications" / "c.desktop")
        << "[Desktop Entry]\nType=Application\nName=C\nExec=/c\n";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (shared.path().string() + ":" + (shared.path() / "missing").string()).c_str(), 1);
    test::LogCapture log;
    const auto apps = GetApplications();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.Name);
    // ElementsAre compares order as well, so the list must come back as A, B, C, with the entry
    // from the subdirectory in its place.
    EXPECT_THAT(names, ElementsAre("A", "B", "C"));
    EXPECT_THAT(log.lines(), ElementsAre("[App] Found 3 applications"));
}

// The test's own process is the one program certain to be running, which gives the search
// something known to find on any machine.
TEST(RunningApplications, ThisTestIsAmongThem) {
    const auto running = GetRunningApplications();
    ASSERT_TRUE(running.ok()) << running.error().text();
    // The link resolves to the full path of this executable, the form Path is expected to have.
    // Name is the last component of that path.
    const auto self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(std::any_of(running->begin(), running->end(), [&](const ApplicationInfo& app) {
        return app.Path == self && app.Name == fs::path(self).filename().string();
    }));
}

TEST(CiscoDetection, FromProcessesInterfacesAndRoutes) {
    struct Case {
        std::vector<std::string> processes;
        std::vector<std::string> interfaces;
        const char* routes;
        bool detected;
        std::vector<std::string> foundInterfaces;
        std::vector<std::string> foundRoutes;
    };
    const Case cases[] = {
        {{"systemd", "bash"}, {"lo", "eth0"}, "default via 192.168.1.1 dev eth0\n", false, {}, {}},
        {{"vpnagentd"}, {"lo"}, "", true, {}, {}},
        {{}, {"lo", "cscotun0", "cscotun1"}, "", true, {"cscotun0", "cscotun1"}, {}},
        {{},
         {"eth0"},
         "default via 192.168.1.1 dev eth0\n 10.20.30.0/24 dev eth0 \n172.16.5.0/24 via 10.0.0.1 dev eth1\n"
         "192.168.7.0/24 dev cscotun0 scope link\n10.0.0.0/8 dev eth0\n",
         false,
         {},
         {"10.20.30.0/24 dev eth0", "172.16.5.0/24 via 10.0.0.1 dev eth1", "192.168.7.0/24 dev cscotun0 scope link"}},
    };
    for (const Case& c : cases) {
        const auto found = detectCisco(c.processes, c.interfaces, c.routes);
        EXPECT_EQ(found.detected, c.detected) << c.routes;
        EXPECT_EQ(found.interfaces, c.foundInterfaces);
        EXPECT_EQ(found.routes, c.foundRoutes);
        // The description comes from the agent process. The case with two cscotun interfaces is
        // detected too, yet its description stays empty.
        EXPECT_EQ(found.description,
                  c.processes == std::vector<std::string>{"vpnagentd"} ? "Cisco AnyConnect VPN Agent detected" : "");
    }
    // The same detection fed from the real machine. Its findings vary, so only their JSON types
    // can be checked.
    const auto machine = DetectCiscoVPN();
    EXPECT_TRUE(machine["detected"].is_boolean());
    EXPECT_TRUE(machine["interfaces"].is_array());
}

}  // namespace
}  // namespace fernway::app
