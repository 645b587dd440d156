// The rules files and the page's view of the Cisco detection.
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

// Gives each test its own directory with no rules file in it yet. The file's path is taken from
// dir, so dir has to be declared first: members are initialised in that order.
class RulesFileTest : public ::testing::Test {
protected:
    // Writes the text as it stands, bypassing writeRules, so a test can plant contents writeRules
    // would not produce. The temporary stream closes at the end of the statement, and the text is
    // on disk before the next read.
    void store(const std::string& text) { std::ofstream(file.path, std::ios::binary) << text; }
    std::string stored(const fs::path& path) { return base::readFile(path.string()).value(); }

    test::TempDir dir;
    RulesFile file = splitTunnelRulesFile(dir.path());
};

TEST_F(RulesFileTest, RoundTrip) {
    // Storage does not judge the rules: an unknown type and action, an empty id, a negative
    // priority, Cyrillic text and markup characters must all come back unchanged.
    const std::vector<RoutingRule> cases[] = {
        {},
        {{"a", "domain", "a.example", "direct", 50, "Импорт: a"}},
        {{"x", "nonsense", "", "elsewhere", -3, ""}, {"", "ip", "10.0.0.0/8", "block", 0, "<&>"}},
    };
    for (const auto& rules : cases) {
        ASSERT_TRUE(writeRules(file, rules).ok());
        EXPECT_EQ(readRules(file).value(), rules);
        // An empty list is written as null unless the caller asks for other text, and holdsNull
        // tells that file from one with rules.
        EXPECT_EQ(holdsNull(file), rules.empty());
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.path.c_str(), &info), 0);
    // The mask takes in the set-id and sticky bits as well, so the mode has to be exactly read and
    // write for the owner. It is checked after the file has been written several times.
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "the rules name the sites the user visits";

    // Pins the text itself, which the round trip cannot: two-space indent, fields in this order
    // and no newline at the end.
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
    // The third argument is what an empty list is written as, here [] in place of null.
    ASSERT_TRUE(writeRules(file, {}, "[]").ok());
    EXPECT_EQ(stored(file.path), "[]");
}

TEST_F(RulesFileTest, ReadingWhatIsThere) {
    struct Case {
        const char* text;  // nullptr: no file
        std::size_t rules;
        const char* error;
    };
    // A missing file, null and [] all read as no rules. Field names match whatever their case, and
    // a null element still counts as a rule, so the fourth text gives 2. Rules are numbered from 0
    // in errors.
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
        // Without this the text of the case before would still be there when a case wants no file.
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

// The comma before the closing brace makes the text invalid JSON. The write must still succeed,
// with the old bytes moved aside unchanged and one line logged.
TEST_F(RulesFileTest, AnUnreadableFileIsKeptBesideItBeforeItIsReplaced) {
    test::LogCapture log;
    store("[{\"id\": \"hand edited\",}]");
    ASSERT_TRUE(writeRules(file, {{"b", "keyword", "ads", "block", 1, ""}}).ok());
    EXPECT_EQ(stored(fs::path(file.path.string() + ".unreadable")), "[{\"id\": \"hand edited\",}]");
    EXPECT_EQ(readRules(file).value().size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);

    // A readable file is replaced without a copy.
    fs::remove(file.path.string() + ".unreadable");
    // The file now holds the one rule written above, so it can be read and no copy is due. The
    // earlier copy had to go first, or the check below would find it.
    ASSERT_TRUE(writeRules(file, {}).ok());
    EXPECT_FALSE(fs::exists(file.path.string() + ".unreadable"));
}

TEST(BuiltInRules, ListedWithTheirSource) {
    const auto rules = RoutingController::GetBuiltInRoutingRules();
    // The 13 local rules come first and the 41 built-in ones follow, so index 13 is the first of
    // the second group and 53 the last of all. The size is asserted because the indexes below
    // depend on it.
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

// The page's view of the installed applications, with the count logged.
TEST(Applications, InstalledOnesAsThePageReadsThem) {
    // Both XDG variables are pointed into this directory, the second at a path that does not
    // exist, which keeps the applications of the machine running the test out of the list.
    test::TempDir home;
    fs::create_directories(home.path() / "applications");
    std::ofstream(home.path() / "applications" / "a.desktop") << "[Desktop Entry]\nType=Application\nName=A\nExec=/a\n";
    ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (home.path() / "missing").c_str(), 1);
    test::LogCapture log;
    const auto apps = GetApplications();
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    EXPECT_EQ(toJson(apps), nlohmann::json::parse(R"([{"name": "A", "path": "/a"}])"));
    EXPECT_THAT(log.lines(), ElementsAre("[App] Found 1 applications"));
}

// The page's view of this machine's detection: its four members, whatever the machine has.
TEST(CiscoDetection, TheMachineAnswersInThePagesShape) {
    const auto machine = DetectCiscoVPN();
    // What is detected depends on the machine, so only the types are checked. A missing member
    // cannot be created by the lookup, because the value is const.
    EXPECT_TRUE(machine["detected"].is_boolean());
    EXPECT_TRUE(machine["interfaces"].is_array());
    EXPECT_TRUE(machine["routes"].is_array());
    EXPECT_TRUE(machine["description"].is_string());
}

}  // namespace
}  // namespace fernway::app
