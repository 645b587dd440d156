/*
 * Checks the two kinds of log line, stamped and unstamped, and that lines written by several
 * threads at once don't mix.
 */
#include "base/log.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace fernway::base {
namespace {

TEST(Log, ProcessLinesAreStampedAndGuiLinesAreNot) {
    test::LogCapture log;
    logf("[Vless] Encoding header: {} bytes total", 26);
    guif("[GUI] window shown");

    const auto lines = log.raw();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Vless\] Encoding header: 26 bytes total)")))
        << lines[0];
    EXPECT_EQ(lines[1], "[GUI] window shown");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    test::LogCapture log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) logf("[Client] thread {} line {}", t, i);
        });
    for (auto& thread : threads) thread.join();

    const auto lines = log.raw();
    // Four threads with 200 lines each give 800, so a lost line or two run together would change
    // the count.
    ASSERT_EQ(lines.size(), 800u);
    // The pattern is tied to the end of the line but not its start, because the time stamp comes
    // first.
    for (const auto& line : lines)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(\[Client\] thread \d line \d+$)"))) << line;
}

}  // namespace
}  // namespace fernway::base
