// Every settings file the program rewrites whole keeps a copy of what it could not read before the
// first rewrite, and is left as it is when no copy can be made.
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "app/routing/rules_file.h"
#include "app/servers/server_list.h"
#include "app/settings/settings_file.h"
#include "base/file.h"
#include "support/child_process.h"
#include "support/log_capture.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;

struct Case {
    const char* what;
    fs::path file;
    std::string unusable;
    std::function<base::Status()> save;
};

class UnreadableFilesTest : public ::testing::Test {
protected:
    std::vector<Case> cases() {
        const fs::path settings = dir.path() / "settings.json", servers = dir.path() / "servers.json";
        const RulesFile rules = routingRulesFile(dir.path());
        return {
            {"settings", settings, R"({"auto_system_proxy": false,})",
             [settings] {
                 return writeSettingsFlag(settings, "vod_enabled", true);
             }},
            {"servers", servers, R"([{"id": "manual_1", "name": "My own server", "address": "198.51.100.7:443"},])",
             [this] {
                 return list.AddServer("Another", "203.0.113.9:443");
             }},
            {"routing rules", rules.path, R"([{"id": "hand edited",}])",
             [rules] {
                 return writeRules(rules, {{"b", "keyword", "ads", "block", 1, ""}});
             }},
        };
    }

    test::TempDir dir;
    boost::asio::thread_pool pool{1};
    ServerList list{dir.path() / "servers.json", pool.get_executor()};
};

TEST_F(UnreadableFilesTest, TheFirstRewriteKeepsACopyOfWhatCouldNotBeRead) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        std::ofstream(c.file) << c.unusable;
        const fs::path copy = c.file.string() + ".unreadable";
        test::LogCapture log;
        const auto saved = c.save();
        ASSERT_TRUE(saved.ok()) << saved.error().text();
        EXPECT_EQ(base::readFile(copy.string()).value(), c.unusable);
        EXPECT_EQ(fs::status(copy).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(log.lines(), std::vector<std::string>{
                                   fmt::format("[App] Warning: the {} file could not be read; kept a copy at {}",
                                               c.what, copy.string())});
        EXPECT_NE(base::readFile(c.file.string()).value(), c.unusable);

        // The rewritten file reads, so the next save keeps no copy over the user's.
        fs::remove(copy);
        ASSERT_TRUE(c.save().ok());
        EXPECT_FALSE(fs::exists(copy));
    }
}

TEST_F(UnreadableFilesTest, WithoutACopyTheFileIsNotReplaced) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.what);
        std::ofstream(c.file) << c.unusable;
        // A directory holding something where the copy would go: it cannot be replaced by a file.
        fs::create_directories(c.file.string() + ".unreadable/taken");
        const auto saved = c.save();
        ASSERT_FALSE(saved.ok());
        EXPECT_NE(saved.error().text().find(fmt::format("cannot keep a copy of the unreadable {} file: ", c.what)),
                  std::string::npos)
            << saved.error().text();
        EXPECT_EQ(base::readFile(c.file.string()).value(), c.unusable);
    }
}

}  // namespace
}  // namespace fernway::app
