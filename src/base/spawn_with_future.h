// Handing a task to an executor from a thread outside it and waiting there for its result.
// Only threads outside the executor may wait: a wait from one of its own threads would hold the
// thread the task may need.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace fernway::base {

namespace detail {

template <typename T>
boost::asio::awaitable<void> deliver(boost::asio::awaitable<T> task, std::shared_ptr<std::promise<T>> promise) {
    try {
        promise->set_value(co_await std::move(task));
    } catch (...) {
        promise->set_exception(std::current_exception());
    }
}

}  // namespace detail

// Starts `task` on `executor`; a failure that escapes it arrives as the future's exception.
template <typename T, typename Executor>
std::future<T> spawnWithFuture(Executor executor, boost::asio::awaitable<T> task) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    boost::asio::co_spawn(std::move(executor), detail::deliver(std::move(task), std::move(promise)),
                          boost::asio::detached);
    return future;
}

}  // namespace fernway::base
