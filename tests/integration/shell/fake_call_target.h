// A CallTarget with a few operations that let tests see how the bridges call it: what arrived,
// on which threads, and how many ran at once.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/call_target.h"

namespace fernway::test {

class FakeCallTarget : public shell::CallTarget {
public:
    // Ping(x...) -> "pong" and its arguments; Echo(x) -> x; Fail() -> error "boom: it failed";
    // Slow() sleeps for slowFor, then answers "done"; Report(x) records x and answers true.
    base::Result<nlohmann::json> Call(std::string_view operation, const nlohmann::json& args) override;
    std::vector<std::string> OperationNames() const override;

    std::chrono::milliseconds slowFor{200};

    int calls(std::string_view operation) const;
    std::vector<nlohmann::json> reports() const;
    // The most calls that ran at the same moment, and the threads they ran on.
    int peakConcurrency() const { return peakRunning; }
    std::set<std::thread::id> threads() const;

private:
    mutable std::mutex mutex;  // guards counts, reported and seenThreads
    std::vector<std::pair<std::string, int>> counts;
    std::vector<nlohmann::json> reported;
    std::set<std::thread::id> seenThreads;
    std::atomic<int> running = 0;
    std::atomic<int> peakRunning = 0;
};

}  // namespace fernway::test
