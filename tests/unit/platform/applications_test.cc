// The programs the split-tunnelling page lists: desktop entries of the XDG data directories and
// the running processes.
#include "platform/applications.h"

#include <algorithm>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/linux/desktop_entries.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "unit/platform/scoped_env.h"

namespace fernway::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

TEST(DesktopEntries, WhatIsOffered) {
    struct Case {
        const char* text;
        // Empty where the text must yield no program: a link, a hidden entry, one without Exec, a
        // wrong group or no text at all.
        std::optional<std::pair<const char*, const char*>> want;  // name, path
    };
    // The path is the first word of Exec without its quotes, so arguments such as %F and --flag
    // are dropped while the blank in "My App" stays. The Spaced case shows that blanks around the
    // equals sign are ignored, that Name[ru] does not stand in for Name, and that a later group
    // does not overwrite the values of the first.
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
        // Both sides must agree on whether there is a result before either is dereferenced.
        ASSERT_EQ(found.has_value(), c.want.has_value()) << c.text;
        if (!found) continue;
        EXPECT_EQ(found->name, c.want->first);
        EXPECT_EQ(found->path, c.want->second);
    }
}

TEST(DesktopEntries, InstalledApplicationsFromTheDataDirectories) {
    test::TempDir home, shared;
    fs::create_directories(home.path() / "applications" / "sub");
    fs::create_directories(shared.path() / "applications");
    // One level below applications, so B is found only if subdirectories are searched as well.
    std::ofstream(home.path() / "applications" / "sub" / "b.desktop")
        << "[Desktop Entry]\nType=Application\nName=B\nExec=/b\n";
    std::ofstream(home.path() / "applications" / "a.desktop") << "[Desktop Entry]\nType=Application\nName=A\nExec=/a\n";
    // The content is a valid entry, so nothing but the file's extension can keep N out of the
    // list.
    std::ofstream(home.path() / "applications" / "notes.txt") << "[Desktop Entry]\nType=Application\nName=N\nExec=/n\n";
    std::ofstream(shared.path() / "applications" / "c.desktop")
        << "[Desktop Entry]\nType=Application\nName=C\nExec=/c\n";
    test::ScopedEnv env;
    // Both variables must be set before the listing is made, or it would show the programs of the
    // machine running the test.
    env.set("XDG_DATA_HOME", home.path().string());
    // The list is separated by colons, and its second directory does not exist. It must be skipped
    // without a log line.
    env.set("XDG_DATA_DIRS", shared.path().string() + ":" + (shared.path() / "missing").string());
    test::LogCapture log;
    const auto apps = installedApplications();
    std::vector<std::string> names;
    for (const auto& app : apps) names.push_back(app.name);
    // Order counts here as well as content. Directory iteration promises no order, so the list has
    // to be sorted for this to hold on each run.
    EXPECT_THAT(names, ElementsAre("A", "B", "C"));
    EXPECT_TRUE(log.lines().empty()) << "a missing folder is no warning";
}

TEST(RunningApplications, ThisTestIsAmongThem) {
    const auto running = runningApplications();
    ASSERT_TRUE(running.ok()) << running.error().text();
    // The test's own process is the one program certain to be running, and this link gives the
    // full path of its executable.
    const auto self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_TRUE(std::any_of(running->begin(), running->end(), [&](const Program& app) {
        // The name must be the last component of the path.
        return app.path == self && app.name == fs::path(self).filename().string();
    }));
}

}  // namespace
}  // namespace fernway::platform
