#include "app/connection/connection_log.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/child_process.h"
#include "unit/app/local_zone.h"
#include "unit/platform/scoped_env.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2025-03-01 14:05:09 in Moscow.
const base::TimePoint kMorning = base::TimePoint(1740827109s);

std::vector<std::string> linesOf(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream text(base::readFile(file.string(), 64 << 20).value());
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

int permissionsOf(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

class ConnectionLogTest : public ::testing::Test {
protected:
    test::LocalZone zone{"MSK-3"};
    test::TempDir dir;
    fs::path logDir = dir.path() / "state" / "Fernway" / "logs";
    base::TimePoint now = kMorning;
    ConnectionLog log{logDir, 100, [this] { return now; }};
};

TEST_F(ConnectionLogTest, KeepsTheLatestHundredOldestFirst) {
    for (int i = 1; i <= 101; ++i) log.add("info", fmt::format("entry {}", i), "", 0, 0);
    const nlohmann::json entries = log.entries();
    ASSERT_EQ(entries.size(), 100u);
    EXPECT_EQ(entries.front()["message"], "entry 2");
    EXPECT_EQ(entries.back()["message"], "entry 101");
    EXPECT_EQ(linesOf(logDir / "connection_2025-03-01.log").size(), 101u) << "the file keeps everything";
}

TEST_F(ConnectionLogTest, EntriesCarryTheLocalTimeOfDayAndTheirFields) {
    log.add("traffic", "Соединение закрыто", "example.test:443", 10, 20);
    EXPECT_EQ(log.entries(), nlohmann::json::parse(R"([{"timestamp": "14:05:09", "type": "traffic",
        "message": "Соединение закрыто", "dest_addr": "example.test:443", "bytes_up": 10, "bytes_down": 20}])"));
}

TEST_F(ConnectionLogTest, FileLinesShowDestinationAndCountsOnlyWhenThere) {
    struct Case {
        const char* type;
        const char* message;
        const char* dest;
        std::int64_t up, down;
        const char* line;
    };
    const Case cases[] = {
        {"traffic", "Relay closed", "example.test:443", 10, 20,
         "[2025-03-01 14:05:09] [traffic] Relay closed (dest: example.test:443) (\u2191 10 / \u2193 20 bytes)"},
        {"request", "CONNECT", "example.test:443", 0, 0,
         "[2025-03-01 14:05:09] [request] CONNECT (dest: example.test:443)"},
        {"info", "Подключено", "", 0, 0, "[2025-03-01 14:05:09] [info] Подключено"},
        {"traffic", "down only", "", 0, 5, "[2025-03-01 14:05:09] [traffic] down only (\u2191 0 / \u2193 5 bytes)"},
        {"error", "odd counts", "", -1, 0, "[2025-03-01 14:05:09] [error] odd counts"},
    };
    std::string expected;
    for (const auto& c : cases) {
        log.add(c.type, c.message, c.dest, c.up, c.down);
        expected += std::string(c.line) + "\n";
    }
    const fs::path file = logDir / "connection_2025-03-01.log";
    EXPECT_EQ(base::readFile(file.string()).value(), expected);
}

// Every destination the user reached is in the file: only the user reads it. A directory that is
// there keeps what the user gave it.
TEST_F(ConnectionLogTest, TheFilesArePrivate) {
    fs::create_directories(dir.path() / "state");
    fs::permissions(dir.path() / "state", fs::perms(0750));
    log.add("request", "CONNECT", "example.test:443", 0, 0);
    EXPECT_EQ(permissionsOf(logDir / "connection_2025-03-01.log"), 0600);
    EXPECT_EQ(permissionsOf(logDir), 0700);
    EXPECT_EQ(permissionsOf(logDir.parent_path()), 0700);
    EXPECT_EQ(permissionsOf(dir.path() / "state"), 0750);
}

// A busy day fills its file up to the cap, then that file becomes the day's one ".1" copy and a
// new one starts: a day never takes more than two caps.
TEST_F(ConnectionLogTest, ADayFileThatReachesItsCapRotatesToOneCopy) {
    const std::string line = "[2025-03-01 14:05:09] [traffic] 0123456789 (dest: h:1)";  // 54 bytes and a line feed
    ConnectionLog capped(logDir, 100, [this] { return now; }, {.maxFileBytes = 5 * 55, .keptDays = 7});
    const fs::path file = logDir / "connection_2025-03-01.log", copy = logDir / "connection_2025-03-01.log.1";
    for (int i = 0; i < 5; ++i) capped.add("traffic", "0123456789", "h:1", 0, 0);
    EXPECT_EQ(fs::file_size(file), 5u * 55) << "exactly at the cap it stays";
    EXPECT_FALSE(fs::exists(copy));
    for (int i = 0; i < 12; ++i) capped.add("traffic", "0123456789", "h:1", 0, 0);
    // Rotated at the 6th, 11th and 16th line: the copy holds the 11th to the 15th.
    EXPECT_EQ(linesOf(file), std::vector<std::string>(2, line));
    EXPECT_EQ(linesOf(copy), std::vector<std::string>(5, line));
    EXPECT_EQ(permissionsOf(copy), 0600);
    EXPECT_EQ(std::distance(fs::directory_iterator(logDir), fs::directory_iterator()), 2) << "one copy only";
}

// Files of the kept days stay, older ones of ours go (checked when the day changes and at the
// first entry of a run); files of other names are not ours.
TEST_F(ConnectionLogTest, FilesOfDaysBeforeTheKeptOnesAreRemoved) {
    fs::create_directories(logDir);
    const char* names[] = {"connection_2025-02-20.log", "connection_2025-02-22.log.1", "connection_2025-02-23.log",
                           "connection_2025-02-24.log", "connection_2025-02-24.log.1", "connection_2025-03-01.log",
                           "connection_2025-02-2x.log", "connection_2025-02-20.log.2", "notes.txt"};
    for (const char* name : names) std::ofstream(logDir / name) << "old\n";
    ConnectionLog keeping(logDir, 100, [this] { return now; }, {.maxFileBytes = 10 << 20, .keptDays = 7});
    keeping.add("info", "first of this run", "", 0, 0);
    std::set<std::string> left;
    for (const auto& item : fs::directory_iterator(logDir)) left.insert(item.path().filename().string());
    // The 1st of March and the six days before: from the 23rd of February.
    EXPECT_EQ(left, (std::set<std::string>{"connection_2025-02-23.log", "connection_2025-02-24.log",
                                           "connection_2025-02-24.log.1", "connection_2025-03-01.log",
                                           "connection_2025-02-2x.log", "connection_2025-02-20.log.2", "notes.txt"}));

    now += 24h * 2;  // the 3rd: the 23rd and the 24th are gone at the first entry of the new day
    keeping.add("info", "two days later", "", 0, 0);
    EXPECT_FALSE(fs::exists(logDir / "connection_2025-02-24.log"));
    EXPECT_FALSE(fs::exists(logDir / "connection_2025-02-24.log.1"));
    EXPECT_TRUE(fs::exists(logDir / "connection_2025-03-01.log"));
    EXPECT_TRUE(fs::exists(logDir / "connection_2025-03-03.log"));
}

TEST_F(ConnectionLogTest, EachLocalDayHasItsOwnFile) {
    now = base::TimePoint(1740862799s);  // 23:59:59 in Moscow
    log.add("info", "before midnight", "", 0, 0);
    now += 1s;
    log.add("info", "after midnight", "", 0, 0);
    EXPECT_EQ(linesOf(logDir / "connection_2025-03-01.log"),
              std::vector<std::string>{"[2025-03-01 23:59:59] [info] before midnight"});
    EXPECT_EQ(linesOf(logDir / "connection_2025-03-02.log"),
              std::vector<std::string>{"[2025-03-02 00:00:00] [info] after midnight"});
}

TEST_F(ConnectionLogTest, UnwritableDirectoryKeepsTheEntryInMemory) {
    std::ofstream(dir.path() / "plain") << "a file where the directory should be";
    ConnectionLog blocked(dir.path() / "plain" / "logs", 100, [this] { return now; });
    blocked.add("error", "still shown", "", 0, 0);
    ASSERT_EQ(blocked.entries().size(), 1u);
    EXPECT_EQ(blocked.entries()[0]["message"], "still shown");
}

// The tunnel client's tasks log all at once: no entry is lost or torn, and the file's last
// lines are the memory's entries in the same order.
TEST_F(ConnectionLogTest, ConcurrentWritersKeepMemoryAndFileInOneOrder) {
    constexpr int kThreads = 8, kEach = 500;
    {
        std::vector<std::jthread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([this, t] {
                for (int i = 0; i < kEach; ++i) log.add("traffic", fmt::format("w{} n{}", t, i), "h:1", i + 1, 2);
            });
    }
    const nlohmann::json entries = log.entries();
    ASSERT_EQ(entries.size(), 100u);

    const auto lines = linesOf(logDir / "connection_2025-03-01.log");
    ASSERT_EQ(lines.size(), std::size_t{kThreads * kEach});
    std::set<std::pair<int, int>> seen;  // writer, number
    for (const auto& line : lines) {
        int writer = -1, number = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "[2025-03-01 14:05:09] [traffic] w%d n%d", &writer, &number), 2) << line;
        EXPECT_EQ(line, fmt::format("[2025-03-01 14:05:09] [traffic] w{} n{} (dest: h:1) (\u2191 {} / \u2193 2 bytes)",
                                    writer, number, number + 1));
        seen.emplace(writer, number);
    }
    EXPECT_EQ(seen.size(), lines.size()) << "every entry once";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& line = lines[lines.size() - entries.size() + i];
        EXPECT_NE(line.find("] " + entries[i]["message"].get<std::string>() + " ("), std::string::npos) << i;
    }
}

TEST(ConnectionLogDirTest, FollowsTheStateDirectoryOfTheUser) {
    struct Case {
        std::optional<std::string> state, home;
        fs::path expected;
    };
    const Case cases[] = {
        {"/var/state", "/home/u", "/var/state/Fernway/logs"},
        {"relative/state", "/home/u", "/home/u/.local/state/Fernway/logs"},  // relative values are ignored
        {std::nullopt, "/home/u", "/home/u/.local/state/Fernway/logs"},
        {"", "", "./Fernway/logs"},
        {std::nullopt, std::nullopt, "./Fernway/logs"},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env;
        env.set("XDG_STATE_HOME", c.state);
        env.set("HOME", c.home);
        EXPECT_EQ(defaultConnectionLogDir(), c.expected)
            << c.state.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}

}  // namespace
}  // namespace fernway::app
