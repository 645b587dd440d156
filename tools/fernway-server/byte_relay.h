// The pieces of carrying bytes between two sockets that the tunnel and the fallback share.
#pragma once

#include <chrono>
#include <cstdint>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "pool/buffer_pool.h"

namespace fernway::server {

// Copies one direction until the source ends; returns the bytes moved.
template <typename From, typename To>
boost::asio::awaitable<std::uint64_t> pump(From& from, To& to) {
    // Errors come back as values instead of exceptions, so the end of the source simply leaves the
    // loop and the count still reaches the caller.
    constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    pool::Lease buffer;
    std::uint64_t moved = 0;
    for (;;) {
        auto [readError, n] = co_await from.async_read_some(boost::asio::buffer(buffer.data(), buffer.size()),
                                                            kAsTuple);
        // Bytes are written out before the read error is looked at, so data that arrives together
        // with an error is not lost.
        if (n > 0) {
            auto [writeError, written] = co_await boost::asio::async_write(to, boost::asio::buffer(buffer.data(), n),
                                                                           kAsTuple);
            // Counted before the error test: if 100 of 400 bytes went out before the failure,
            // those 100 still count.
            moved += written;
            if (writeError) break;
        }
        if (readError) break;
    }
    co_return moved;
}

// Connects to one of `endpoints`, giving up after `limit`.
inline boost::asio::awaitable<boost::system::error_code> connectWithin(
    boost::asio::ip::tcp::socket& destination, const boost::asio::ip::tcp::resolver::results_type& endpoints,
    std::chrono::steady_clock::duration limit) {
    using namespace boost::asio::experimental::awaitable_operators;
    constexpr auto kAsTuple = boost::asio::as_tuple(boost::asio::use_awaitable);
    boost::asio::steady_timer timer(destination.get_executor(), limit);
    // The first to finish cancels the other. Since as_tuple keeps errors from being thrown, a
    // refused connection also counts as finished and is reported at once, without waiting for the
    // timer.
    auto first = co_await (boost::asio::async_connect(destination, endpoints, kAsTuple) || timer.async_wait(kAsTuple));
    if (first.index() == 1) co_return boost::asio::error::timed_out;
    // The outer tuple is the connect branch's result; its first element is the error code, and the
    // endpoint chosen is dropped.
    co_return std::get<0>(std::get<0>(first));
}

}  // namespace fernway::server
