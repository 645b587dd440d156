// The pause an accept loop takes after a failed accept. Out of descriptors, accept fails at once
// and keeps failing while the connection waits in the backlog; without a pause the loop spins at
// full speed and floods the log.
#pragma once

#include <algorithm>
#include <chrono>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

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

}  // namespace fernway::transport
