/*
 * Starts real programs through runCommand and checks the exit code and both output streams of
 * those that end by themselves. A nonzero exit code is still a successful run; an error is kept
 * for a program that cannot be started or overruns its time.
 */
#include "platform/command.h"

#include <gtest/gtest.h>

namespace fernway::platform {
namespace {

using namespace std::chrono_literals;

TEST(RunCommand, CapturesOutputAndExitCode) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        std::string out;
        std::string err;
    };
    // The printf case gets its arguments back unchanged, which shows that no shell expands them. A
    // program ended by a signal reports 128 plus the signal's number, so TERM gives 143.
    const Case cases[] = {
        {{"printf", "%s|", "a b", "$(echo no shell)", "*"}, 0, "a b|$(echo no shell)|*|", ""},
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\n", "err\n"},
        {{"cat"}, 0, "", ""},  // standard input is empty, not the test's
        {{"sh", "-c", "kill -TERM $$"}, 128 + 15, "", ""},
        {{"false"}, 1, "", ""},
    };
    for (const Case& c : cases) {
        auto run = runCommand(c.argv, 10s);
        ASSERT_TRUE(run.ok()) << c.argv[0] << ": " << run.error().text();
        EXPECT_EQ(run->exitCode, c.exitCode) << c.argv.back();
        EXPECT_EQ(run->out, c.out) << c.argv.back();
        EXPECT_EQ(run->err, c.err) << c.argv.back();
    }
}

TEST(RunCommand, BoundsOutput) {
    auto run = runCommand({"head", "-c", "3000000", "/dev/zero"}, 20s);
    ASSERT_TRUE(run.ok()) << run.error().text();
    EXPECT_EQ(run->exitCode, 0);
    // The output is cut at the limit, yet the exit code is 0: the surplus must still be read, as
    // head would fail on a closed pipe.
    EXPECT_EQ(run->out.size(), kMaxCommandOutput);
}

TEST(RunCommand, KillsWhatOutlivesTheTimeoutWithItsChildren) {
    const auto start = std::chrono::steady_clock::now();
    // The grandchild keeps the output pipe open: the timeout must not wait for it either.
    auto run = runCommand({"sh", "-c", "sleep 30 & sleep 30"}, 300ms);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().text(), "sh did not finish within 300 ms");
    // Far above the 300 ms timeout to allow for a slow machine, but well below the 30 seconds that
    // either sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunCommand, FailsForMissingCommands) {
    auto run = runCommand({"fernway-no-such-command"}, 5s);
    ASSERT_FALSE(run.ok());
    EXPECT_EQ(run.error().text(), "failed to start fernway-no-such-command: No such file or directory");
    // An empty command line names no program and must give an error.
    EXPECT_FALSE(runCommand({}, 5s).ok());
}

}  // namespace
}  // namespace fernway::platform
