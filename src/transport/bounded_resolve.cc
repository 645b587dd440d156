#include "transport/bounded_resolve.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "transport/host_port.h"
#include "transport/stop_timer.h"

namespace fernway::transport {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// Shared with the lookup's thread, which may outlive the caller and its executor.
struct PendingLookup {
    std::mutex mu;
    std::optional<base::Result<Endpoints>> answer;
    // Set while the caller waits: tells it, on its executor, that the answer is there.
    std::function<void()> wake;
};

// Clears the wake-up on every way out of the waiting frame, its destruction unfinished included:
// from then on the lookup's thread touches nothing of the caller's.
struct StopWaking {
    std::shared_ptr<PendingLookup> pending;
    ~StopWaking() {
        std::lock_guard lock(pending->mu);
        pending->wake = nullptr;
    }
};

std::string reason(const boost::system::error_code& ec) {
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) return "no such host";
    std::string text = ec.message();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

std::optional<asio::ip::tcp::endpoint> literal(const std::string& host, const std::string& port) {
    boost::system::error_code notIP;
    const auto address = asio::ip::make_address(host, notIP);
    auto number = ParsePort(port);
    if (notIP || !number) return std::nullopt;
    return asio::ip::tcp::endpoint(address, *number);
}

}  // namespace

base::Result<Endpoints> systemResolve(const std::string& host, const std::string& port) {
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, port, ec);
    if (ec) return base::Error(fmt::format("lookup {}: {}", host, reason(ec)), ec);
    Endpoints endpoints;
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    return endpoints;
}

asio::awaitable<base::Result<Endpoints>> resolveWithin(std::stop_token stop, std::string host, std::string port,
                                                       Clock::time_point deadline, ResolveFunction resolve) {
    if (auto endpoint = literal(host, port)) co_return Endpoints{*endpoint};
    const auto executor = co_await asio::this_coro::executor;
    StopTimer limit(executor, stop, deadline);
    // The answer moves its expiry to the past rather than cancelling a wait, so that an answer
    // that comes before the wait begins is not missed.
    auto answered = std::make_shared<asio::steady_timer>(executor, Clock::time_point::max());
    auto pending = std::make_shared<PendingLookup>();
    pending->wake = [executor, weak = std::weak_ptr(answered)] {
        asio::post(executor, [weak] {
            if (auto timer = weak.lock()) timer->expires_at(Clock::time_point::min());
        });
    };
    StopWaking stopWaking{pending};
    // Detached on purpose: it touches nothing but its own copies and `pending`.
    std::thread([pending, host, port, resolve = std::move(resolve)] {
        auto answer = resolve(host, port);
        std::lock_guard lock(pending->mu);
        pending->answer.emplace(std::move(answer));
        if (pending->wake) pending->wake();
    }).detach();

    if (!stop.stop_requested())
        co_await asio::experimental::make_parallel_group(answered->async_wait(asio::deferred), limit.wait())
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    std::lock_guard lock(pending->mu);
    if (pending->answer) co_return std::move(*pending->answer);
    if (stop.stop_requested())
        co_return base::Error(fmt::format("lookup {}: operation was canceled", host),
                              std::make_error_code(std::errc::operation_canceled));
    co_return base::Error(fmt::format("lookup {}: i/o timeout", host), std::make_error_code(std::errc::timed_out));
}

}  // namespace fernway::transport
