// The accept loop every listener of the program runs: each accepted connection is served by a
// task of the owner's TaskGroup, the listening socket may be closed from any thread at any time
// (which ends the loop), cancelling the group closes it too, and a failed accept is said once and
// followed by a growing pause (AcceptBackoff) instead of a spin.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include "base/task_group.h"
#include "transport/accept_backoff.h"

namespace fernway::transport {

// A listening socket that any thread may close while another waits in accept on it. Its executor
// belongs to an io_context, as every loop of this program does.
class ClosableAcceptor {
public:
    explicit ClosableAcceptor(boost::asio::ip::tcp::acceptor listening);

    // Closes at once, whether or not the loop that accepts still runs; a pending accept ends.
    void close();
    bool isOpen() const;
    // The address bound, as it was when the acceptor was handed over.
    const boost::asio::ip::tcp::endpoint& localEndpoint() const { return bound; }
    const boost::asio::any_io_executor& executor() const { return ownExecutor; }
    // A strand of the loop the acceptor runs on (not of its executor, which may be a strand itself).
    boost::asio::any_io_executor newStrand() const { return boost::asio::make_strand(loop); }
    // One accept; the new connection's socket runs on `socketExecutor`.
    boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> accept(
        boost::asio::any_io_executor socketExecutor);

private:
    mutable std::mutex mu;  // guards acceptor: started on the loop's thread, closed on any
    boost::asio::ip::tcp::acceptor acceptor;
    const boost::asio::ip::tcp::endpoint bound;
    const boost::asio::any_io_executor ownExecutor;
    boost::asio::io_context& loop;
};

// Where an accepted connection's task runs: on a strand of its own, so that connections are
// served on every thread of the loop, or on the acceptor's executor (a strand the owner's state
// is kept on, or a loop of one thread).
enum class ConnectionExecutor { ownStrand, acceptors };

struct AcceptSettings {
    // Says why an accept failed (the loop then pauses); nothing is said when empty.
    std::function<void(const boost::system::error_code&)> logFailure{};
    ConnectionExecutor placement = ConnectionExecutor::ownStrand;
    // Sees an exception that escaped a connection's task.
    std::function<void(std::exception_ptr)> onServeFailure{};
};

// Accepts until `acceptor` is closed or `tasks` is cancelled, and runs `serve(socket)`, a
// coroutine, as a task of `tasks` for each connection. `tasks` must outlive the loop: spawn the
// loop into it, or hold it for the loop's life.
template <class Serve>
boost::asio::awaitable<void> acceptInto(std::shared_ptr<ClosableAcceptor> acceptor, base::TaskGroup& tasks,
                                        AcceptSettings settings, Serve serve) {
    const std::stop_callback closeOnCancel(tasks.token(), [acceptor] { acceptor->close(); });
    AcceptBackoff backoff;
    while (!tasks.stopRequested()) {
        auto socketExecutor = settings.placement == ConnectionExecutor::ownStrand ? acceptor->newStrand()
                                                                                  : acceptor->executor();
        auto [ec, socket] = co_await acceptor->accept(std::move(socketExecutor));
        if (ec) {
            if (tasks.stopRequested() || !acceptor->isOpen()) break;
            if (settings.logFailure) settings.logFailure(ec);
            co_await backoff.pause(acceptor->executor());
            continue;
        }
        backoff.succeeded();
        auto connectionExecutor = socket.get_executor();
        tasks.spawn(connectionExecutor, serve(std::move(socket)), settings.onServeFailure);
    }
}

}  // namespace fernway::transport
