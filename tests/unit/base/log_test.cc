#include "base/log.h"

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace fernway::base {
namespace {

class CapturedLog {
public:
    CapturedLog() {
        previous_ = setLogSink([this](std::string_view line) { lines.emplace_back(line); });
    }
    ~CapturedLog() { setLogSink(std::move(previous_)); }
    std::vector<std::string> lines;

private:
    LogSink previous_;
};

TEST(Log, ProcessLinesAreStampedAndGuiLinesAreNot) {
    CapturedLog log;
    logf("[Vless] Encoding header: {} bytes total", 26);
    guif("[GUI] window shown");

    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(log.lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[Vless\] Encoding header: 26 bytes total)")))
        << log.lines[0];
    EXPECT_EQ(log.lines[1], "[GUI] window shown");
}

TEST(Log, LinesFromManyThreadsStayWhole) {
    CapturedLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) logf("[Client] thread {} line {}", t, i);
        });
    for (auto& thread : threads) thread.join();

    ASSERT_EQ(log.lines.size(), 800u);
    for (const auto& line : log.lines)
        EXPECT_TRUE(std::regex_search(line, std::regex(R"(\[Client\] thread \d line \d+$)"))) << line;
}

}  // namespace
}  // namespace fernway::base
