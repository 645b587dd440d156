// A signal without a buffer: a send reaches a task only while it waits, and is lost otherwise.
// The token-refresh task is stopped this way, so a stop sent while it is busy refreshing is missed.
#pragma once

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace fernway::app {

class Rendezvous {
public:
    enum class Wake { signalled, timedOut, stopped };

    // True when a waiting task took the signal.
    bool trySend() {
        std::lock_guard lock(mutex);
        for (const auto& waiter : waiters) {
            if (waiter->signalled) continue;
            waiter->signalled = true;
            waiter->wake();
            return true;
        }
        return false;
    }

    // Waits on a timer of the calling coroutine's executor, which must be a strand: the wake-ups
    // from other threads are posted to it, so that only it ever touches the timer.
    boost::asio::awaitable<Wake> waitUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
        auto waiter = std::make_shared<Waiter>(co_await boost::asio::this_coro::executor, deadline);
        {
            std::lock_guard lock(mutex);
            waiters.push_back(waiter);
        }
        {
            std::stop_callback onStop(stop, [waiter] { waiter->wake(); });
            co_await waiter->timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
        }
        std::lock_guard lock(mutex);
        std::erase(waiters, waiter);
        if (waiter->signalled) co_return Wake::signalled;
        co_return stop.stop_requested() ? Wake::stopped : Wake::timedOut;
    }

private:
    struct Waiter : std::enable_shared_from_this<Waiter> {
        Waiter(const boost::asio::any_io_executor& executor, std::chrono::steady_clock::time_point deadline)
            : timer(executor, deadline) {}

        void wake() {
            boost::asio::post(timer.get_executor(), [self = shared_from_this()] { self->timer.cancel(); });
        }

        boost::asio::steady_timer timer;
        bool signalled = false;  // under the Rendezvous' mutex
    };

    std::mutex mutex;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

}  // namespace fernway::app
