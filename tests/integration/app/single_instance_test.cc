// The real program launched twice for one user: the second launch hands over to the first and
// ends, and an instance that went away, cleanly or killed, leaves nothing that blocks the next.
#include <signal.h>
#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
protected:
    // The runtime directory must belong to its user alone, as the XDG specification asks, so the
    // mode is set whatever the umask is.
    SingleInstanceTest() { ::chmod(runtime.path().c_str(), 0700); }

    test::ChildProcess launch(const std::string& log) {
        // Every launch of a test gets the same two directories, which is how the instances find
        // each other, and stays apart from an instance the developer has running.
        auto child = test::ChildProcess::start({"env", "HOME=" + home.path().string(),
                                                "XDG_RUNTIME_DIR=" + runtime.path().string(), FERNWAY_PROGRAM,
                                                "--headless"},
                                               home.path() / log);
        EXPECT_TRUE(child.ok()) << child.error().text();
        return std::move(*child);
    }

    // Waits (bounded, for a loaded machine) until `child` has printed `line`.
    static bool printed(test::ChildProcess& child, std::string_view line) {
        // Up to 300 x 100 ms = 30 s. The whole output is searched each time, so a line printed
        // before the call counts too.
        for (int i = 0; i < 300; ++i) {
            if (child.output().find(line) != std::string::npos) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    static bool ended(test::ChildProcess& child) {
        for (int i = 0; i < 300 && child.running(); ++i) std::this_thread::sleep_for(100ms);
        return !child.running();
    }

    // Members outlive the children, which are local to the tests, so the directories are still
    // there when those are destroyed.
    test::TempDir home;
    test::TempDir runtime;
};

constexpr std::string_view kRunning = "Running without a window";

TEST_F(SingleInstanceTest, ASecondLaunchActivatesTheRunningInstanceAndEnds) {
    auto first = launch("first.log");
    // Without this wait the second launch could get in first and become the running instance
    // itself.
    ASSERT_TRUE(printed(first, kRunning)) << first.output();

    auto second = launch("second.log");
    ASSERT_TRUE(ended(second)) << second.output();
    EXPECT_EQ(second.exitCode(), 0) << second.output();
    EXPECT_NE(second.output().find("[App] Fernway is already running; activated the running instance"),
              std::string::npos)
        << second.output();
    // It left the running instance's system proxy alone.
    EXPECT_EQ(second.output().find("Resetting system proxy"), std::string::npos) << second.output();

    // Polled, because the first process writes this in its own time, perhaps after the second has
    // ended.
    EXPECT_TRUE(printed(first, "[App] Another launch activated this instance")) << first.output();
    EXPECT_TRUE(first.running());
    struct stat lock {};
    ASSERT_EQ(::stat((runtime.path() / "fernway.lock").c_str(), &lock), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // only.
    EXPECT_EQ(lock.st_mode & 0777, 0600u);
}

TEST_F(SingleInstanceTest, AnInstanceThatWentAwayLeavesTheNextLaunchInCharge) {
    // SIGTERM gives the program a chance to clean up; SIGKILL cannot be caught, so whatever it had
    // on disk stays. Both passes share one runtime directory.
    for (const int signal : {SIGTERM, SIGKILL}) {
        auto gone = launch(fmt::format("gone-{}.log", signal));
        ASSERT_TRUE(printed(gone, kRunning)) << gone.output();
        ::kill(gone.pid(), signal);
        // The next launch must not start earlier, or it would find a live instance and hand over
        // to it.
        ASSERT_TRUE(ended(gone)) << signal;

        auto next = launch(fmt::format("next-{}.log", signal));
        EXPECT_TRUE(printed(next, kRunning)) << signal << "\n" << next.output();
        EXPECT_TRUE(next.running()) << signal;
        // Stopped before the next pass, whose first launch would otherwise hand over to this one
        // and never print the line.
        next.stop();
    }
}

}  // namespace
}  // namespace fernway::app
