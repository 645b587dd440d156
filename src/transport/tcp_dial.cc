#include "transport/tcp_dial.h"

#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/host_port.h"

namespace fernway::transport {

asio::awaitable<base::Result<tcp::socket>> connectTcp(std::stop_token stop, std::string_view network,
                                                      std::string_view address, std::chrono::nanoseconds timeout) {
    auto executor = co_await asio::this_coro::executor;
    const auto fail = [&](std::string_view what) { return base::errorf("dial {} {}: {}", network, address, what); };
    if (network != "tcp" && network != "tcp4" && network != "tcp6") co_return base::errorf("dial {}: unknown network {}", network, network);
    auto target = SplitHostPort(address);
    if (target && target->port.empty()) target = base::errorf("address {}: missing port in address", address);
    if (!target) co_return base::wrapf(target.error(), "dial {}", network);
    if (stop.stop_requested()) co_return fail("operation was canceled");

    // The session's cancellation may come from any thread; it reaches the connect by cancelling
    // the timer on our executor, which ends the race below.
    auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
    std::stop_callback onStop(stop, [executor, weak = std::weak_ptr(timer)] {
        asio::post(executor, [weak] {
            if (auto t = weak.lock()) t->cancel();
        });
    });

    tcp::resolver resolver(executor);
    const auto family = network == "tcp4" ? tcp::v4() : tcp::v6();
    auto resolve = network == "tcp" ? resolver.async_resolve(target->host, target->port, asio::deferred)
                                    : resolver.async_resolve(family, target->host, target->port, asio::deferred);
    auto [resolveOrder, resolveError, endpoints, resolveTimer] =
        co_await asio::experimental::make_parallel_group(std::move(resolve), timer->async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (resolveOrder[0] == 1) co_return fail(resolveTimer ? "operation was canceled" : "i/o timeout");
    if (resolveError) co_return fail(resolveError.message());

    tcp::socket socket(executor);
    auto [order, ec, endpoint, timerError] =
        co_await asio::experimental::make_parallel_group(asio::async_connect(socket, endpoints, asio::deferred),
                                                         timer->async_wait(asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) co_return fail(timerError ? "operation was canceled" : "i/o timeout");
    if (ec) co_return base::Error(fmt::format("dial {} {}: {}", network, address, ec.message()), ec);
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    co_return std::move(socket);
}

}  // namespace fernway::transport
