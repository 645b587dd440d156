// One read or write that gives up at a deadline: the operation and a timer race, and the
// loser is cancelled. Shared by every connection type that offers deadlines.
#pragma once

#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/conn.h"

namespace fernway::transport {

inline const boost::system::error_code kTimedOut = asio::error::timed_out;

// Runs `op` (a deferred operation completing with (error_code, size_t)) until it completes or
// `deadline` passes, whichever is first.
template <class Op>
asio::awaitable<std::pair<boost::system::error_code, size_t>> withDeadline(Deadline deadline, Op op) {
    if (!deadline) {
        auto [ec, n] = co_await std::move(op)(asio::as_tuple(asio::use_awaitable));
        co_return std::pair{ec, n};
    }
    if (*deadline <= std::chrono::steady_clock::now()) co_return std::pair{kTimedOut, size_t{0}};
    asio::steady_timer timer(co_await asio::this_coro::executor, *deadline);
    auto [order, ec, n, timerError] =
        co_await asio::experimental::make_parallel_group(std::move(op), timer.async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1 && !timerError) co_return std::pair{kTimedOut, size_t{0}};
    co_return std::pair{ec, n};
}

}  // namespace fernway::transport
