#include "app/settings/secret_box.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "support/child_process.h"

namespace fernway::app {
namespace {

namespace fs = std::filesystem;

class SecretBoxTest : public ::testing::Test {
protected:
    // Seals and opens again with a box of its own, as a later page call would.
    void expectRoundTrip(const std::string& when) {
        auto sealed = SecretBox(keyFile).seal("пароль-123");
        ASSERT_TRUE(sealed.ok()) << when << ": " << sealed.error().text();
        auto opened = SecretBox(keyFile).open(*sealed);
        ASSERT_TRUE(opened.ok()) << when << ": " << opened.error().text();
        EXPECT_EQ(*opened, "пароль-123") << when;
        EXPECT_EQ(fs::file_size(keyFile), 32u) << when;
        EXPECT_EQ(fs::status(keyFile).permissions(), fs::perms::owner_read | fs::perms::owner_write) << when;
    }

    test::TempDir dir;
    fs::path keyFile = dir.path() / ".fernway" / "secret.key";
};

// What a first use that failed part way leaves held no key yet: it is replaced. A longer file is
// not ours to replace.
TEST_F(SecretBoxTest, AKeyFileShorterThanAKeyIsReplacedAndALongerOneIsDamaged) {
    struct Case {
        std::size_t size;
        bool replaced;
    };
    const Case cases[] = {{0, true}, {5, true}, {31, true}, {33, false}, {64, false}};
    for (const auto& c : cases) {
        const std::string left(c.size, 'k');
        fs::create_directories(keyFile.parent_path());
        std::ofstream(keyFile, std::ios::binary | std::ios::trunc) << left;
        if (c.replaced) {
            expectRoundTrip(std::to_string(c.size) + " bytes left");
            continue;
        }
        const auto sealed = SecretBox(keyFile).seal("x");
        ASSERT_FALSE(sealed.ok()) << c.size;
        EXPECT_EQ(sealed.error().text(), "secret key file is damaged") << c.size;
        EXPECT_EQ(base::readFile(keyFile.string()).value(), left) << c.size;
    }
}

// A disk that fills up in the middle of the first use (here a file size limit of 10 bytes) fails
// that use and leaves nothing behind, so the next use starts afresh.
TEST_F(SecretBoxTest, AFirstUseThatCannotWriteTheKeyLeavesNoKeyFile) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{10, 10};
        ::setrlimit(RLIMIT_FSIZE, &small);
        std::_Exit(SecretBox(keyFile).seal("x").ok() ? 1 : 9);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the first use fails";
    EXPECT_FALSE(fs::exists(keyFile));
    EXPECT_EQ(std::distance(fs::directory_iterator(keyFile.parent_path()), fs::directory_iterator()), 0)
        << "no partial file of any name";
    expectRoundTrip("after the failed first use");
}

// The page's calls run at once: every secret sealed by any of the first uses opens afterwards,
// whether they made the key file or replaced one left unfinished.
TEST_F(SecretBoxTest, FirstUsesAtOnceAgreeOnOneKey) {
    for (const bool unfinishedFile : {false, true}) {
        fs::remove_all(keyFile.parent_path());
        if (unfinishedFile) {
            fs::create_directories(keyFile.parent_path());
            std::ofstream(keyFile) << "";
        }
        constexpr int kCallers = 8;
        std::vector<base::Result<std::string>> sealed(kCallers, base::errorf("not run"));
        {
            std::vector<std::jthread> callers;
            for (int i = 0; i < kCallers; ++i)
                callers.emplace_back([&, i] { sealed[i] = SecretBox(keyFile).seal("secret " + std::to_string(i)); });
        }
        for (int i = 0; i < kCallers; ++i) {
            ASSERT_TRUE(sealed[i].ok()) << unfinishedFile << " " << i << ": " << sealed[i].error().text();
            EXPECT_EQ(SecretBox(keyFile).open(*sealed[i]).value(), "secret " + std::to_string(i)) << unfinishedFile;
        }
    }
}

}  // namespace
}  // namespace fernway::app
