// A signal without a buffer: a send reaches a task only while it waits, and is lost otherwise.
// The token-refresh task is stopped this way, so a stop sent while it is busy refreshing is missed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace fernway::app {

class Rendezvous {
public:
    enum class Wake { signalled, timedOut, stopped };

    // True when a waiting task took the signal.
    bool trySend() {
        std::lock_guard lock(mutex);
        if (waiting <= pending) return false;
        ++pending;
        cv.notify_all();
        return true;
    }

    Wake waitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
        std::unique_lock lock(mutex);
        ++waiting;
        const bool signalled = cv.wait_until(lock, stop, deadline, [this] { return pending > 0; });
        --waiting;
        if (signalled) {
            --pending;
            return Wake::signalled;
        }
        return stop.stop_requested() ? Wake::stopped : Wake::timedOut;
    }

private:
    std::mutex mutex;
    std::condition_variable_any cv;
    int waiting = 0;
    int pending = 0;
};

}  // namespace fernway::app
