// Counts a session's running background tasks so that stopping can wait for them, for a
// bounded time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace fernway::client {

class TaskCounter {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++running_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        if (--running_ == 0) idle_.notify_all();
    }
    // True when every task ended within `limit`.
    bool waitFor(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(mutex_);
        return idle_.wait_for(lock, limit, [this] { return running_ == 0; });
    }
    void wait() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;  // guards running_
    std::condition_variable idle_;
    int running_ = 0;
};

}  // namespace fernway::client
