// The pause an accept loop takes after a failed accept. Out of descriptors, accept fails at once
// and keeps failing while the connection waits in the backlog; without a pause the loop spins at
// full speed and floods the log.
#pragma once

#include <algorithm>
#include <chrono>
#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"

namespace fernway::transport {

class AcceptBackoff {
public:
    static constexpr std::chrono::milliseconds kFirstPause{100};
    static constexpr std::chrono::milliseconds kLongestPause{1000};

    // Waits on `executor`: the first pause after a success, twice the last one after that.
    template <class Executor>
    boost::asio::awaitable<void> pause(Executor executor) {
        boost::asio::steady_timer timer(executor, next);
        next = std::min(next * 2, kLongestPause);
        (void)co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
    void succeeded() { next = kFirstPause; }

private:
    std::chrono::milliseconds next = kFirstPause;
};

// Accepts until the acceptor is closed and runs `serve(socket)`, a coroutine, detached on each
// connection's executor. A failed accept is logged as "`what`: reason" and paused after.
template <class Serve>
boost::asio::awaitable<void> serveEachDetached(boost::asio::ip::tcp::acceptor& acceptor, std::string_view what, Serve serve) {
    AcceptBackoff backoff;
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(boost::asio::as_tuple(boost::asio::use_awaitable));
        if (ec == boost::asio::error::operation_aborted) co_return;
        if (ec) {
            base::logf("{}: {}", what, ec.message());
            co_await backoff.pause(acceptor.get_executor());
            continue;
        }
        backoff.succeeded();
        auto executor = socket.get_executor();
        boost::asio::co_spawn(executor, serve(std::move(socket)), boost::asio::detached);
    }
}

}  // namespace fernway::transport
