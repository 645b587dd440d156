/*
 * Checks that the journal writes each route to a state file before adding it to the system, and
 * can take the routes out again from that file alone. The tests drive a RouteJournal against an
 * in-memory table that logs removals and can be told to refuse a route. A second journal on the
 * same path plays the next run: it knows only what the file holds, and UndoLeftover must be called
 * on it to restore the table. The file must vanish once everything is undone and stay while
 * anything is not.
 */
#include "vod/route_journal.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/ip.h"

namespace fernway::vod {
namespace {

using platform::IPv4Route;

const IPv4Route kHostRoute{{203, 0, 113, 7}, 32, platform::IPv4Address{192, 168, 1, 1}, "eth0"};
const IPv4Route kLowerHalf{{0, 0, 0, 0}, 1, std::nullopt, "vOD"};
const IPv4Route kUpperHalf{{128, 0, 0, 0}, 1, std::nullopt, "vOD"};
const IPv4Route kDefault{{0, 0, 0, 0}, 0, platform::IPv4Address{192, 168, 1, 1}, "eth0"};
// The same split for IPv6: ::/1 and 8000::/1 differ only in the top bit and together cover every
// address.
const platform::IPv6Block kIPv6LowerHalf{{0x00}, 1};
const platform::IPv6Block kIPv6UpperHalf{{0x80}, 1};

// A routing table in memory that also checks the journal's promise: every route it is asked to
// add is already in the state file.
class FakeRouteTable final : public platform::RouteTable {
public:
    explicit FakeRouteTable(std::filesystem::path stateFile) : path(std::move(stateFile)) {}

    base::Result<IPv4Route> RouteTo(const platform::IPv4Address&) override { return kDefault; }
    base::Status Add(const IPv4Route& route) override {
        auto state = base::readFile(path.string());
        const std::string destination = "\"" + base::formatIPv4(route.destination) + "\"";
        // Once false this stays false, so a single check after several adds covers them all.
        recordedBeforeAdd = recordedBeforeAdd && state.ok() && state->find(destination) != std::string::npos;
        // An empty optional never equals a route, so nothing is refused until a test sets
        // refuseAdd.
        if (route == refuseAdd) return base::Error("failed to add route: Operation not permitted");
        for (const auto& present : routes)
            if (present == route) return base::Error("failed to add route: File exists");
        routes.push_back(route);
        return {};
    }
    base::Status Remove(const IPv4Route& route) override {
        if (route == refuseRemove) return base::Error("failed to remove route: Operation not permitted");
        // Erasing a route that is absent still succeeds and is logged, so `removed` shows what the
        // journal asked for, not just what the table held.
        std::erase(routes, route);
        removed.push_back(route);
        return {};
    }
    base::Status Add(const platform::IPv6Block& block) override {
        blocks.push_back(block);
        return {};
    }
    base::Status Remove(const platform::IPv6Block& block) override {
        std::erase(blocks, block);
        removedBlocks.push_back(block);
        return {};
    }

    std::filesystem::path path;
    std::vector<IPv4Route> routes{kDefault};
    std::vector<IPv4Route> removed;
    std::vector<platform::IPv6Block> blocks;
    std::vector<platform::IPv6Block> removedBlocks;
    std::optional<IPv4Route> refuseAdd;
    std::optional<IPv4Route> refuseRemove;
    bool recordedBeforeAdd = true;
};

class RouteJournalTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep tests running side by side out of each other's files.
        // The directory is cleared but not created, which leaves it to the journal to make it on
        // the first add.
        dir = std::filesystem::temp_directory_path() / ("vod-journal-" + std::to_string(getpid()) + "-" +
                                                        testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::filesystem::path stateFile() const { return dir / kRouteStateFile; }

    std::filesystem::path dir;
};

TEST_F(RouteJournalTest, RecordsBeforeAddingAndUndoesNewestFirst) {
    FakeRouteTable table(stateFile());
    RouteJournal journal(stateFile(), table);
    for (const auto& route : {kHostRoute, kLowerHalf, kUpperHalf}) ASSERT_TRUE(journal.Add(route).ok());
    EXPECT_TRUE(table.recordedBeforeAdd);
    EXPECT_EQ(table.routes, (std::vector<IPv4Route>{kDefault, kHostRoute, kLowerHalf, kUpperHalf}));

    ASSERT_TRUE(journal.UndoAll().ok());
    // Newest first means the halves leave the table before the host route they were added after.
    EXPECT_EQ(table.removed, (std::vector<IPv4Route>{kUpperHalf, kLowerHalf, kHostRoute}));
    EXPECT_EQ(table.routes, std::vector<IPv4Route>{kDefault});
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
}

// A run that ends without undoing (a crash) leaves the file; the next run's journal restores the table.
TEST_F(RouteJournalTest, NextRunUndoesWhatACrashedRunLeft) {
    FakeRouteTable table(stateFile());
    {
        // The scope ends this journal without UndoAll. Its destructor must leave the table and the
        // file alone, or there would be nothing left for the next journal to undo.
        RouteJournal crashed(stateFile(), table);
        for (const RouteChange& route : std::vector<RouteChange>{kHostRoute, kLowerHalf, kUpperHalf, kIPv6LowerHalf,
                                                                 kIPv6UpperHalf})
            ASSERT_TRUE(crashed.Add(route).ok());
    }
    EXPECT_EQ(table.blocks, (std::vector<platform::IPv6Block>{kIPv6LowerHalf, kIPv6UpperHalf}));
    RouteJournal next(stateFile(), table);
    ASSERT_TRUE(next.UndoLeftover().ok());
    // IPv4 routes and IPv6 blocks are logged in separate lists, so the order is checked within
    // each family and not between them.
    EXPECT_EQ(table.removed, (std::vector<IPv4Route>{kUpperHalf, kLowerHalf, kHostRoute}));
    EXPECT_EQ(table.routes, std::vector<IPv4Route>{kDefault});
    EXPECT_EQ(table.removedBlocks, (std::vector<platform::IPv6Block>{kIPv6UpperHalf, kIPv6LowerHalf}));
    EXPECT_TRUE(table.blocks.empty());
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
    EXPECT_TRUE(next.recorded().empty());
}

// A failed add is not ours: it leaves the record and is never removed later, whatever made it fail.
TEST_F(RouteJournalTest, FailedAddIsTakenOffTheRecord) {
    const struct {
        const char* name;
        bool alreadyPresent;
    } cases[] = {{"refused by the system", false}, {"someone else's route", true}};
    for (const auto& c : cases) {
        FakeRouteTable table(stateFile());
        // Pushing the route straight into the table bypasses the journal, as if another program
        // had added it; the journal's own add then fails with "File exists".
        if (c.alreadyPresent)
            table.routes.push_back(kUpperHalf);
        else
            table.refuseAdd = kUpperHalf;
        // Taken before the journal acts, so it includes the other program's route where there is
        // one, and the undo must come back to exactly this.
        const auto before = table.routes;
        RouteJournal journal(stateFile(), table);
        ASSERT_TRUE(journal.Add(kLowerHalf).ok());
        EXPECT_FALSE(journal.Add(kUpperHalf).ok()) << c.name;
        EXPECT_EQ(journal.recorded(), std::vector<RouteChange>{kLowerHalf}) << c.name;

        // This journal reads the file, so it shows that the failed route was taken off the disk as
        // well as out of memory. Were it still recorded, the undo would delete the other program's
        // route.
        RouteJournal next(stateFile(), table);
        ASSERT_TRUE(next.UndoLeftover().ok()) << c.name;
        EXPECT_EQ(table.routes, before) << c.name;
        EXPECT_EQ(table.removed, std::vector<IPv4Route>{kLowerHalf}) << c.name;
    }
}

// A route that cannot be removed now stays recorded, and the next start tries again.
TEST_F(RouteJournalTest, RouteThatCannotBeRemovedStaysRecorded) {
    FakeRouteTable table(stateFile());
    RouteJournal journal(stateFile(), table);
    for (const auto& route : {kHostRoute, kLowerHalf, kUpperHalf}) ASSERT_TRUE(journal.Add(route).ok());
    // The refused route is the middle one, so the undo has a route to remove on either side of the
    // failure.
    table.refuseRemove = kLowerHalf;
    auto undone = journal.UndoAll();
    ASSERT_FALSE(undone.ok());
    EXPECT_EQ(undone.error().text(), "failed to remove route: Operation not permitted");
    EXPECT_EQ(journal.recorded(), std::vector<RouteChange>{kLowerHalf});
    // Undoing carries on past a failure: the upper half goes, the lower half is refused, and the
    // host route added before it is still removed.
    EXPECT_EQ(table.routes, (std::vector<IPv4Route>{kDefault, kLowerHalf}));

    table.refuseRemove.reset();
    // Only the lower half is left in the file, so this one removal empties the record and the file
    // goes with it.
    RouteJournal next(stateFile(), table);
    ASSERT_TRUE(next.UndoLeftover().ok());
    EXPECT_EQ(table.routes, std::vector<IPv4Route>{kDefault});
    EXPECT_FALSE(std::filesystem::exists(stateFile()));
}

TEST_F(RouteJournalTest, LeftoverFileThatCannotBeReadIsReportedAndKept) {
    // Each entry breaks one rule: an octet above 255, an IPv4 prefix above 32, a gateway that is
    // not IPv4, an IPv6 prefix above 128, an unreachable block given as an IPv4 address, and a
    // missing prefix.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"not json", "not a route list"},
        {R"({"routes":[{"destination":"300.0.0.0","prefix":1,"interface":"vOD"}]})", "malformed route entry"},
        {R"({"routes":[{"destination":"0.0.0.0","prefix":33,"interface":"vOD"}]})", "malformed route entry"},
        {R"({"routes":[{"destination":"0.0.0.0","prefix":1,"interface":"vOD","gateway":"::1"}]})",
         "malformed route entry"},
        {R"({"routes":[{"unreachable":"8000::","prefix":129}]})", "malformed route entry"},
        {R"({"routes":[{"unreachable":"10.0.0.0","prefix":1}]})", "malformed route entry"},
        {R"({"routes":[{"unreachable":"::"}]})", "malformed route entry"},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(dir);
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // the journal reads it. Opening it also truncates what the previous case left.
        std::ofstream(stateFile()) << c.text;
        FakeRouteTable table(stateFile());
        RouteJournal journal(stateFile(), table);
        auto undone = journal.UndoLeftover();
        ASSERT_FALSE(undone.ok()) << c.text;
        EXPECT_EQ(undone.error().text(), "failed to read route state " + stateFile().string() + ": " + c.error);
        // The file is the only record of those routes, so a failed read must not delete it, and no
        // route may be removed on the strength of it.
        EXPECT_TRUE(std::filesystem::exists(stateFile()));
        EXPECT_TRUE(table.removed.empty());
    }
}

TEST_F(RouteJournalTest, NoLeftoverFileIsNothingToDo) {
    FakeRouteTable table(stateFile());
    RouteJournal journal(stateFile(), table);
    ASSERT_TRUE(journal.UndoLeftover().ok());
    EXPECT_TRUE(table.removed.empty());
    // Looking for a leftover must not create the state directory as a side effect.
    EXPECT_FALSE(std::filesystem::exists(dir));
}

}  // namespace
}  // namespace fernway::vod
