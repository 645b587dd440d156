/*
 * Bounds a blocking lookup by letting a detached thread do it. resolveBefore starts that thread,
 * which runs the given function and stores the answer in a Pending that both sides own, while the
 * caller waits for the answer or the deadline. systemResolve is the default function and words its
 * failures through reason.
 */
#include "backend_client/bounded_resolve.h"

#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

namespace fernway::backend_client {
namespace {

namespace asio = boost::asio;

// Shared with the lookup's thread, which may outlive the caller.
struct Pending {
    std::mutex mu;
    std::condition_variable done;
    std::optional<base::Result<Endpoints>> result;
};

std::string reason(const boost::system::error_code& ec) {
    if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again) return "no such host";
    std::string text = ec.message();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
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

base::Result<Endpoints> resolveBefore(const std::string& host, const std::string& port,
                                      std::chrono::steady_clock::time_point deadline, ResolveFunction resolve) {
    auto pending = std::make_shared<Pending>();
    // Detached on purpose: it touches nothing but its own copies and `pending`.
    std::thread([pending, host, port, resolve = std::move(resolve)] {
        // Runs before the lock is taken: wait_until must get `mu` back before it can return, so a
        // lookup holding it would keep the caller past the deadline.
        auto result = resolve(host, port);
        std::lock_guard lock(pending->mu);
        pending->result.emplace(std::move(result));
        pending->done.notify_all();
    }).detach();
    std::unique_lock lock(pending->mu);
    // The predicate is tested before the first wait, so an answer already stored is returned even
    // when the deadline lies in the past. It also covers spurious wake-ups.
    if (!pending->done.wait_until(lock, deadline, [&] { return pending->result.has_value(); }))
        return base::Error(fmt::format("lookup {}: i/o timeout", host), std::make_error_code(std::errc::timed_out));
    return std::move(*pending->result);
}

}  // namespace fernway::backend_client
