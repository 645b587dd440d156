// Background tasks that share one cancellation source. Each spawned task is counted until it
// ends; stopping requests cancellation and waits a bounded time for the count to reach zero.
// The count lives in shared state, so a task that outlives a timed-out stop never touches a
// group that has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace fernway::base {

class TaskGroup {
public:
    // A group of its own, or one that is also cancelled when `parent` is.
    TaskGroup();
    explicit TaskGroup(std::stop_token parent);
    ~TaskGroup();

    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // What every task of the group watches.
    std::stop_token token() const { return state->cancel.get_token(); }
    bool stopRequested() const { return state->cancel.stop_requested(); }

    // Runs `task` on `executor`, counted until it ends. `onFailure` sees an exception that
    // escaped the task (it is never rethrown).
    void spawn(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> task,
               std::function<void(std::exception_ptr)> onFailure = {}) {
        add();
        boost::asio::co_spawn(executor, std::move(task),
                              [state = state, onFailure = std::move(onFailure)](std::exception_ptr failure) {
                                  if (failure && onFailure) onFailure(failure);
                                  done(*state);
                              });
    }

    // Counts work that is not a coroutine (a thread, a callback chain); pair with `done`.
    void add();
    void done() { done(*state); }

    // Requests cancellation; true when every task ended within `limit`.
    bool stop(std::chrono::steady_clock::duration limit);
    void requestStop() { state->cancel.request_stop(); }
    // True when every task ended within `limit`; cancels nothing.
    bool waitFor(std::chrono::steady_clock::duration limit);
    // Until every task has ended.
    void wait();

private:
    struct State {
        std::stop_source cancel;
        std::mutex mutex;  // guards running
        std::condition_variable idle;
        int running = 0;
    };
    static void done(State& state);

    std::shared_ptr<State> state = std::make_shared<State>();
    std::optional<std::stop_callback<std::function<void()>>> linkToParent;
};

}  // namespace fernway::base
