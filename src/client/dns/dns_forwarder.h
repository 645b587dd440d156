// The forwarder: UDP sockets on the loopback addresses only (anything else would make it a resolver
// for the local network, carrying anyone's queries through the user's tunnel), one task per query,
// and the answer fitted to what its asker accepts; and TCP listeners on the same addresses, where an
// asker whose answer came back truncated repeats its query and gets the whole answer. How a query
// reaches a resolver is the owner's `forward` function.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/strand.hpp>

#include "base/error.h"
#include "base/task_group.h"
#include "transport/accept_loop.h"

namespace fernway::client::dns {

struct Counters {
    std::atomic<std::uint64_t> queriesRouted{0};   // answered
    std::atomic<std::uint64_t> queriesBlocked{0};  // not forwarded: the asker gets no answer
    std::atomic<std::uint64_t> leaksDetected{0};   // nothing detects leaks yet; kept for the page
};

// Made with make_shared: its tasks keep it alive.
class Forwarder : public std::enable_shared_from_this<Forwarder> {
public:
    using Executor = boost::asio::strand<boost::asio::io_context::executor_type>;
    // Runs on the forwarder's strand; `stop` fires when the forwarder stops.
    using Forward = std::function<boost::asio::awaitable<base::Result<std::vector<std::uint8_t>>>(
        Executor executor, std::vector<std::uint8_t> query, std::stop_token stop)>;

    // `session` stops the forwarder's tasks with the session's; the loop must run until stop returns.
    Forwarder(boost::asio::io_context& io, std::stop_token session, Forward forward,
              std::shared_ptr<Counters> counters);

    // Binds UDP `port` on 127.0.0.1 and on ::1 (the second only where the machine has IPv6) and
    // starts serving; fails when 127.0.0.1 cannot be bound, with the reason. TCP listens on the
    // same addresses and port where it can (a failure there is logged: UDP still answers).
    base::Status start(std::uint16_t port);
    // Closes the sockets and cancels the queries in flight; true when every task ended in `limit`.
    bool stop(std::chrono::steady_clock::duration limit);
    // "127.0.0.1:53" and "[::1]:53", as bound.
    std::vector<std::string> addresses() const { return listening; }

private:
    // A flood of queries from a local program gets no more tasks than this; the rest are dropped
    // and their askers retry as they would after a lost datagram.
    static constexpr std::size_t kMaxInFlight = 256;

    using Socket = boost::asio::ip::udp::socket;
    using Acceptor = boost::asio::ip::tcp::acceptor;

    // Each task holds `self`: a task that outlives a timed-out stop keeps what it uses.
    boost::asio::awaitable<void> receive(std::shared_ptr<Forwarder> self, std::shared_ptr<Socket> socket);
    boost::asio::awaitable<void> answer(std::shared_ptr<Forwarder> self, std::shared_ptr<Socket> socket,
                                        boost::asio::ip::udp::endpoint asker, std::vector<std::uint8_t> query);
    // The answer to one query, or nothing when none could be had (then counted and logged).
    boost::asio::awaitable<std::optional<std::vector<std::uint8_t>>> resolve(std::string asker,
                                                                            std::vector<std::uint8_t> query);
    void answered();

    // The TCP side (dns_forwarder_tcp.cc).
    void listenTcp(const boost::asio::ip::address& address, std::uint16_t port);
    boost::asio::awaitable<void> acceptQueries(std::shared_ptr<Forwarder> self,
                                               std::shared_ptr<transport::ClosableAcceptor> acceptor);
    boost::asio::awaitable<void> serveTcp(std::shared_ptr<Forwarder> self, boost::asio::ip::tcp::socket socket);

    Executor strand;  // the sockets, the counts of queries and every task run here
    base::TaskGroup tasks;
    const Forward forward;
    const std::shared_ptr<Counters> counters;
    std::vector<std::shared_ptr<Socket>> sockets;
    std::vector<std::string> listening;
    std::size_t inFlight = 0;  // queries and TCP connections being served, on the strand
};

}  // namespace fernway::client::dns
