// The descriptor limit a desktop session starts programs with is raised to what the system allows.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/open_file_limit.h"

namespace fernway::platform {
namespace {

TEST(OpenFileLimit, TheSoftLimitIsRaisedToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max < 64) GTEST_SKIP() << "a hard limit of " << before.rlim_max << " leaves nothing to raise";
    rlimit lowered = before;
    lowered.rlim_cur = 64;  // as a session with a small soft limit would start us
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    const auto raised = raiseOpenFileLimit();
    ASSERT_TRUE(raised.ok()) << raised.error().text();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(raised->soft, after.rlim_cur);
    EXPECT_EQ(raised->hard, before.rlim_max);
}

}  // namespace
}  // namespace fernway::platform
