// The relay: two copying tasks, one each way. A side that ends its stream cleanly is passed on as a
// half-close, and the other way goes on (an HTTP/1.0 tool or `nc -N` sends its request, half-closes
// and then waits for the answer) until it ends too or stays idle too long. An error on either
// side, or the session's cancellation, ends both ways at once.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/io_errors.h"
#include "base/log.h"
#include "client/format_bytes.h"
#include "client/proxy_session.h"
#include "pool/buffer_pool.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;

constexpr auto kCancelWait = std::chrono::seconds(2);

// What the two copying tasks and the relay that waits for them share.
struct RelayState {
    explicit RelayState(const asio::any_io_executor& executor) : wake(executor) {}
    asio::steady_timer wake;  // cancelled to wake the relay
    int finished = 0;
    bool broken = false;  // a way ended with an error: nothing more can move
    bool cancelled = false;
    std::chrono::steady_clock::time_point lastMoved = std::chrono::steady_clock::now();
    std::uint64_t sent = 0;
    std::uint64_t received = 0;

    void notify() { wake.cancel(); }
    // Sleeps until notified or until `until`.
    asio::awaitable<void> sleep(std::chrono::steady_clock::time_point until) {
        wake.expires_at(until);
        co_await wake.async_wait(asio::as_tuple(asio::use_awaitable));
    }
};

// Ends that say only that a connection was closed under the copy, by us or by the peer.
bool isQuietEnd(const base::Error& error) {
    const auto code = error.code();
    return base::isEndOfStream(code) || base::isClosedLocally(code);
}

// One direction of a relay. Everything it uses comes in as a parameter, so it lives in the
// task's own frame and outlives the relay that started it if it must.
asio::awaitable<void> copyOneWay(std::shared_ptr<transport::Conn> from, std::shared_ptr<transport::Conn> to, bool upward,
                                 std::shared_ptr<RelayState> state, std::stop_token cancelled) {
    std::uint64_t moved = 0;
    std::optional<base::Error> failure;
    for (;;) {
        if (auto ready = co_await from->WaitReadable(); !ready) {
            failure = ready.error();
            break;
        }
        // Held only while bytes move: an idle relay keeps no buffer.
        pool::Lease buffer;
        auto read = co_await from->Read(buffer.span());
        if (!read) {
            failure = read.error();
            break;
        }
        auto written = co_await to->Write(std::span(buffer.data(), *read));
        if (!written) {
            failure = written.error();
            break;
        }
        moved += *written;
        state->lastMoved = std::chrono::steady_clock::now();
    }
    if (!isQuietEnd(*failure) && !cancelled.stop_requested())
        base::logf("[VPN] ⚠️  Error copying data ({}): {}", upward ? "client -> server" : "server -> client", *failure);
    (upward ? state->sent : state->received) = moved;
    state->lastMoved = std::chrono::steady_clock::now();  // the idle clock of the other way starts here
    if (base::isEndOfStream(failure->code())) {
        (void)co_await to->CloseWrite();
        (void)from->CloseRead();
    } else {
        state->broken = true;
    }
}

}  // namespace

asio::awaitable<void> ProxySession::relay(LocalConn local, std::shared_ptr<transport::Conn> remote, std::string dest) {
    const auto executor = co_await asio::this_coro::executor;
    auto progress = std::make_shared<RelayState>(executor);

    auto finish = [progress](const char* direction) {
        return [progress, direction](std::exception_ptr fault) {
            if (fault) {
                try {
                    std::rethrow_exception(fault);
                } catch (const std::exception& e) {
                    base::logf("[VPN] Panic in relay ({}): {}", direction, e.what());
                }
            }
            ++progress->finished;
            progress->notify();
        };
    };
    const auto cancel = session.tasks().token();
    asio::co_spawn(executor, copyOneWay(local, remote, true, progress, cancel), finish("left->right"));
    asio::co_spawn(executor, copyOneWay(remote, local, false, progress, cancel), finish("right->left"));

    {
        std::stop_callback onCancel(cancel, [progress, executor] {
            asio::post(executor, [progress] {
                progress->cancelled = true;
                progress->notify();
            });
        });
        while (progress->finished < 2 && !progress->broken && !progress->cancelled) {
            if (progress->finished == 0) {
                co_await progress->sleep(std::chrono::steady_clock::time_point::max());
                continue;
            }
            const auto idleUntil = progress->lastMoved + state.timings.halfOpenIdleLimit;
            if (std::chrono::steady_clock::now() >= idleUntil) {
                base::logf("[VPN] Half-closed connection to {} idle too long: closing", dest);
                break;
            }
            co_await progress->sleep(idleUntil);
        }
    }
    (void)local->Close();
    (void)remote->Close();
    const auto giveUp = progress->cancelled ? std::chrono::steady_clock::now() + kCancelWait
                                            : std::chrono::steady_clock::time_point::max();
    while (progress->finished < 2 && std::chrono::steady_clock::now() < giveUp) co_await progress->sleep(giveUp);
    if (progress->finished < 2)
        base::logf("[VPN] ⚠️  Relay tasks did not finish in time after cancellation, going on");

    if (progress->sent == 0 && progress->received == 0) co_return;
    state.traffic.add(progress->sent, progress->received);
    const std::string up = formatBytes(static_cast<std::int64_t>(progress->sent));
    const std::string down = formatBytes(static_cast<std::int64_t>(progress->received));
    base::logf("[VPN] 📊 Traffic: ↑ {} (up) / ↓ {} (down)", up, down);
    state.logEntry("traffic", fmt::format("Traffic: ↑ {} / ↓ {}", up, down), dest,
                   static_cast<std::int64_t>(progress->sent), static_cast<std::int64_t>(progress->received));
    if (auto& routing = state.routing; routing.GetMode() == "adaptive") {
        // The relay's whole volume in megabits stands in for its throughput.
        const double megabits = static_cast<double>(progress->sent + progress->received) / 1048576.0 * 8;
        routing.UpdateRouteMetrics("vpn:" + dest, std::chrono::milliseconds(50), true, megabits);
    }
}

}  // namespace fernway::client
