/*
 * Exercises, on real files in a temporary directory, writing that replaces a file, creation that
 * gives way to an existing one, and the sweep that clears leftovers of interrupted saves. The
 * fixture gives each test its own directory, so counting the entries in it shows whether a
 * temporary file stayed behind. Permissions and contents are read back from disk instead of
 * relying on the returned result alone.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/child_process.h"

namespace fernway::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int permissionsOf(const fs::path& path) {
    struct stat info {};
    // lstat reports on a link itself and not on its target. The mask drops the file type and keeps
    // the permission bits. No mode equals -1, so a missing file fails the comparison.
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

std::size_t filesIn(const fs::path& dir) {
    // Counts hidden entries and subdirectories too, but does not descend into them.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

class AtomicFileTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

TEST_F(AtomicFileTest, NewFilesAndDirectoriesArePrivateAndExistingDirectoriesKeepTheirs) {
    fs::create_directory(dir.path() / "home");
    // Differs from the 0700 expected of new directories, so a write that reset the mode of an
    // existing one would be noticed.
    fs::permissions(dir.path() / "home", fs::perms(0750));
    const fs::path file = dir.path() / "home" / "made" / "settings.json";
    ASSERT_TRUE(writeFileAtomically(file, "{}").ok());
    EXPECT_EQ(permissionsOf(file), 0600);
    EXPECT_EQ(permissionsOf(file.parent_path()), 0700);
    EXPECT_EQ(permissionsOf(dir.path() / "home"), 0750) << "a directory that was there is left as it is";
}

// Group and others never get more than the replaced file gave them; the owner always reads and writes.
TEST_F(AtomicFileTest, ReplacingNeverLoosensWhatTheUserSet) {
    struct Case {
        int existing;  // -1: no file
        mode_t asked;
        int want;
    };
    // The wanted mode is what both the old file and the request allow, plus reading and writing
    // for the owner. 0644 asked over 0600 stays 0600, and 0644 asked over 0400 gives 0400, raised
    // to 0600. With no old file the request is used as it is.
    const Case cases[] = {
        {-1, 0644, 0644},   {0644, 0600, 0600}, {0600, 0644, 0600},
        {0640, 0644, 0640}, {0000, 0600, 0600}, {0400, 0644, 0600},
    };
    const fs::path file = dir.path() / "rules.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.existing << " asked " << c.asked);
        // Without this the mode left by the previous case would count as the existing one.
        // Removing a file that is not there is no error.
        fs::remove(file);
        if (c.existing >= 0) {
            // Written and closed before the mode is set, because a mode such as 0000 would keep an
            // ordinary user from opening it.
            std::ofstream(file) << "old";
            fs::permissions(file, fs::perms(c.existing));
        }
        ASSERT_TRUE(writeFileAtomically(file, "new", c.asked).ok());
        EXPECT_EQ(permissionsOf(file), c.want);
        EXPECT_EQ(base::readFile(file.string()).value(), "new");
    }
}

TEST_F(AtomicFileTest, CreatingLeavesAFileThatIsThereAsItIs) {
    const fs::path file = dir.path() / "sub" / "secret.key";
    // True means this call made the file and false that one was already there. Neither is an
    // error.
    EXPECT_EQ(createFileAtomically(file, "first").value(), true);
    EXPECT_EQ(createFileAtomically(file, "second").value(), false);
    EXPECT_EQ(base::readFile(file.string()).value(), "first");
    EXPECT_EQ(permissionsOf(file), 0600);
    EXPECT_EQ(filesIn(file.parent_path()), 1u) << "no temporary file is left behind";

    // Here a regular file stands where a directory is needed. That must come back as an error, not
    // as false, which would claim the file exists.
    const auto blocked = createFileAtomically(dir.path() / "sub" / "secret.key" / "below", "x");
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error().text().find("Not a directory"), std::string::npos) << blocked.error().text();
}

TEST_F(AtomicFileTest, OfManyCreatorsAtOnceExactlyOneMakesTheFile) {
    constexpr int kCreators = 16;
    const fs::path file = dir.path() / "secret.key";
    std::atomic<int> made{0};
    {
        // The threads join when the vector is destroyed, so the end of this block waits for all of
        // them before the results are read.
        std::vector<std::jthread> creators;
        for (int i = 0; i < kCreators; ++i)
            creators.emplace_back([&, i] {
                if (createFileAtomically(file, "key " + std::to_string(i)).value()) ++made;
            });
    }
    EXPECT_EQ(made, 1);
    // Whichever thread wins is left to chance, so only the common start of the contents can be
    // checked.
    EXPECT_TRUE(base::readFile(file.string()).value().starts_with("key "));
    EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST_F(AtomicFileTest, OnlyOurOwnStaleTemporariesAreRemoved) {
    struct Case {
        const char* name;
        enum { file, link, directory } kind;
        std::chrono::minutes age;
        bool removed;
    };
    // With the 10 minute limit used below, a matching name is removed at 11 minutes and kept at 1.
    // A match is a dot, a name, another dot and exactly six letters or digits. The link and the
    // directory have matching names and are old enough, so only their kind saves them.
    const Case cases[] = {
        {".settings.json.Ab3dE9", Case::file, 60min, true},
        {".servers.json.ZZZZZZ", Case::file, 11min, true},
        {".settings.json.x1y2z3", Case::file, 1min, false},  // a save in progress
        {"settings.json", Case::file, 60min, false},
        {".settings.json", Case::file, 60min, false},
        {".settings.json.Ab3dE", Case::file, 60min, false},   // five letters
        {".settings.json.Ab-dE9", Case::file, 60min, false},  // not mkstemp's letters
        {"..Ab3dE9", Case::file, 60min, false},               // no name before them
        {".routing.json.Qw3rty", Case::link, 60min, false},
        {".profiles.Qw3rty", Case::directory, 60min, false},
    };
    fs::create_directory(dir.path() / "elsewhere");
    std::ofstream(dir.path() / "elsewhere" / "target") << "not ours";
    for (const auto& c : cases) {
        const fs::path path = dir.path() / c.name;
        if (c.kind == Case::file) std::ofstream(path) << "partial";
        if (c.kind == Case::link) fs::create_symlink(dir.path() / "elsewhere" / "target", path);
        if (c.kind == Case::directory) fs::create_directory(path);
        // The first entry leaves the access time alone and the second sets the modification time
        // back by the age. This comes after the file is written, since writing would renew it. Not
        // following links makes the link itself old, not its target.
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - c.age), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << c.name;
    }
    std::size_t wantRemoved = 0;
    for (const auto& c : cases) wantRemoved += c.removed;

    EXPECT_EQ(removeStaleTemporaries(dir.path(), 10min), wantRemoved);
    // The status of the link itself is asked for, so the answer does not depend on its target.
    for (const auto& c : cases) EXPECT_EQ(fs::exists(fs::symlink_status(dir.path() / c.name)), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir.path() / "elsewhere" / "target"));
    // A directory that does not exist has nothing to remove and counts as 0.
    EXPECT_EQ(removeStaleTemporaries(dir.path() / "missing", 10min), 0u);
}

}  // namespace
}  // namespace fernway::platform
