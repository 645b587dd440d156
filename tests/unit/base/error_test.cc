/*
 * Checks the error chain and the value-or-error types that carry it. Wrapping puts a new message
 * in front of the old text and keeps the wrapped error reachable.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace fernway::base {
namespace {

TEST(Error, WrappedChainReadsOutermostFirstAndKeepsCauses) {
    Error root = errorf("invalid UUID length: {}", 35);
    Error err = wrapf(wrapf(root, "invalid UUID"), "invalid user ID");

    EXPECT_EQ(err.text(), "invalid user ID: invalid UUID: invalid UUID length: 35");
    ASSERT_NE(err.cause(), nullptr);
    EXPECT_EQ(err.cause()->text(), "invalid UUID: invalid UUID length: 35");
    // root() goes all the way to the innermost error, where cause() takes a single step.
    EXPECT_EQ(err.root().text(), "invalid UUID length: 35");
    EXPECT_EQ(err.root().cause(), nullptr);
}

TEST(Error, SystemCodeTravelsOutward) {
    Error root("connection reset", std::make_error_code(std::errc::connection_reset));
    Error err = wrapf(root, "failed to dial");
    EXPECT_EQ(err.code(), std::errc::connection_reset);
    // An error made without a code holds a zero one, which converts to false.
    EXPECT_FALSE(errorf("plain").code());
}

TEST(Result, HoldsValueOrError) {
    Result<int> good = 7;
    Result<int> bad = errorf("nope");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().text(), "nope");

    // A default-constructed Status means success.
    Status fine;
    Status failed = errorf("broken");
    EXPECT_TRUE(fine.ok());
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "broken");
}

}  // namespace
}  // namespace fernway::base
