// The worker pool on which both bridges run the page's calls: never the UI thread or an I/O
// thread, since an operation may block on the network or a command. Many calls run at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "shell/call_target.h"

namespace fernway::shell {

// Answered by the bridges themselves: the JSON array of every operation name.
inline constexpr std::string_view kOperationsQuery = "__operations__";

class CallDispatcher {
public:
    using Done = std::function<void(base::Result<nlohmann::json>)>;

    // A few operations block for seconds (Connect, a speed test); the status polls beside them
    // still need free workers.
    explicit CallDispatcher(CallTarget& target, std::size_t threads = 8);
    ~CallDispatcher();
    CallDispatcher(const CallDispatcher&) = delete;
    CallDispatcher& operator=(const CallDispatcher&) = delete;

    // True for the target's operations and the names query.
    bool knows(std::string_view operation) const;
    // Runs the call on a worker; `done` gets the outcome on that worker (or, once stopping, at
    // once on the caller's thread, as an error).
    void dispatch(std::string operation, nlohmann::json args, Done done);
    // Waits for every call already dispatched; later ones fail at once.
    void stop();

private:
    CallTarget& target;
    const std::vector<std::string> names;
    const std::unordered_set<std::string_view> known;  // views into names
    std::atomic<bool> stopping = false;
    boost::asio::thread_pool pool;
};

}  // namespace fernway::shell
