/*
 * Connects a TCP socket by resolving a name, dropping addresses of the wrong family and trying the
 * rest one after another. One absolute deadline and one stop token cover both steps, with each
 * connect raced against a shared timer. dialTcp reports a failure in parts, and connectTcp, which
 * first checks the network name and address, turns those parts into a single error text.
 */
#include "transport/tcp_dial.h"

#include <string>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "transport/bounded_resolve.h"
#include "transport/host_port.h"
#include "transport/stop_timer.h"

namespace fernway::transport {
namespace {

using Clock = std::chrono::steady_clock;

bool inFamily(const tcp::endpoint& endpoint, IpFamily family) {
    // For a specific family the two sides must agree: with v6 wanted, an IPv6 endpoint compares
    // false with false and passes.
    return family == IpFamily::any || (family == IpFamily::v4) == endpoint.address().is_v4();
}

std::optional<IpFamily> familyOf(std::string_view network) {
    if (network == "tcp") return IpFamily::any;
    if (network == "tcp4") return IpFamily::v4;
    if (network == "tcp6") return IpFamily::v6;
    return std::nullopt;
}

}  // namespace

asio::awaitable<std::variant<tcp::socket, DialFailure>> dialTcp(std::stop_token stop, IpFamily family, std::string host,
                                                                std::string port, Clock::time_point deadline) {
    DialFailure failure;
    if (stop.stop_requested()) {
        failure.stopped = true;
        co_return failure;
    }
    auto found = co_await resolveWithin(stop, host, std::move(port), deadline);
    if (!found) {
        const auto code = found.error().code();
        // The lookup error is kept even when the cause was the deadline or a stop, so callers have
        // to test those two flags before it.
        failure.lookup = found.error();
        failure.timedOut = code == std::errc::timed_out;
        failure.stopped = code == std::errc::operation_canceled;
        co_return failure;
    }
    std::erase_if(*found, [family](const tcp::endpoint& endpoint) { return !inFamily(endpoint, family); });
    if (found->empty()) {
        failure.lookup = base::errorf("lookup {}: no suitable address", host);
        co_return failure;
    }

    // The timer is armed once with the absolute deadline, so time spent on the lookup and on
    // earlier addresses shortens what is left for later ones.
    StopTimer limit(co_await asio::this_coro::executor, stop, deadline);
    tcp::socket socket(co_await asio::this_coro::executor);
    for (const auto& endpoint : *found) {
        failure.endpoint = endpoint;
        // Cancelling the timer ends only a wait already pending. A stop that lands between two
        // attempts is therefore caught here, from the token.
        if (stop.stop_requested()) {
            failure.stopped = true;
            break;
        }
        boost::system::error_code ignored;
        // async_connect opens a closed socket for the endpoint's protocol but reuses an open one.
        // Closing first lets an IPv6 address follow a failed IPv4 one; on the first pass it does
        // nothing.
        socket.close(ignored);
        auto [order, ec, timerError] = co_await asio::experimental::make_parallel_group(
                                           socket.async_connect(endpoint, asio::deferred), limit.wait())
                                           .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
        // Index 1 is the timer. If it finished first, its error means a stop cancelled it, and no
        // error means the deadline passed; either way the remaining addresses are not tried.
        if (order[0] == 1) {
            failure.stopped = static_cast<bool>(timerError);
            failure.timedOut = !timerError;
            break;
        }
        if (!ec) {
            socket.set_option(tcp::no_delay(true), ignored);
            co_return std::move(socket);
        }
        // Each failed attempt overwrites the one before, so the caller sees the last address's
        // error.
        failure.code = ec;
    }
    co_return failure;
}

asio::awaitable<base::Result<tcp::socket>> connectTcp(std::stop_token stop, std::string_view network,
                                                      std::string_view address, std::chrono::nanoseconds timeout) {
    const auto family = familyOf(network);
    if (!family) co_return base::errorf("dial {}: unknown network {}", network, network);
    auto target = SplitHostPort(address);
    // SplitHostPort accepts "host:" with an empty port, but a dial needs one, so it is refused
    // here.
    if (target && target->port.empty()) target = base::errorf("address {}: missing port in address", address);
    if (!target) co_return base::wrapf(target.error(), "dial {}", network);

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    auto dialed = co_await dialTcp(std::move(stop), *family, std::move(target->host), std::move(target->port),
                                   deadline);
    if (auto* socket = std::get_if<tcp::socket>(&dialed)) co_return std::move(*socket);
    const auto& failure = std::get<DialFailure>(dialed);
    // The order matters: a lookup that timed out sets both timedOut and lookup, and must read as
    // "i/o timeout".
    if (failure.stopped) co_return base::errorf("dial {} {}: operation was canceled", network, address);
    if (failure.timedOut) co_return base::errorf("dial {} {}: i/o timeout", network, address);
    if (failure.lookup) co_return base::wrapf(*failure.lookup, "dial {} {}", network, address);
    co_return base::Error(fmt::format("dial {} {}: {}", network, address, failure.code.message()), failure.code);
}

}  // namespace fernway::transport
