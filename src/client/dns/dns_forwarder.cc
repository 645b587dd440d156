/*
 * Serves DNS queries arriving on loopback UDP sockets by handing each to the owner's `forward`
 * function and sending back what it returns. `start` binds the sockets and spawns a `receive` loop
 * for each, which filters datagrams and spawns an `answer` task per accepted query; `answer` goes
 * through `resolve`, fits the reply to the asker's limit and sends it. The tasks share the strand,
 * so `inFlight` needs no lock. `stop` may be called from another thread and therefore posts the
 * socket closing to the strand.
 */
#include "client/dns/dns_forwarder.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "client/dns/dns_message.h"
#include "transport/accept_backoff.h"
#include "transport/host_port.h"
#include "transport/io_error.h"

namespace fernway::client::dns {
namespace {

namespace asio = boost::asio;
using udp = asio::ip::udp;
// Errors come back as values beside the result rather than as exceptions, so the receive loop can
// carry on after one.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The UDP length field has 16 bits, so no datagram can exceed this buffer and be cut.
constexpr std::size_t kLargestDatagram = 65535;

// The socket is built on the strand, so its completions run there. Each step runs only if the one
// before succeeded, which leaves the first failure in `ec`.
base::Result<std::shared_ptr<udp::socket>> bindLoopback(const Forwarder::Executor& strand, const char* host,
                                                        std::uint16_t port) {
    auto socket = std::make_shared<udp::socket>(strand);
    const udp::endpoint endpoint(asio::ip::make_address(host), port);
    boost::system::error_code ec;
    socket->open(endpoint.protocol(), ec);
    if (!ec) socket->bind(endpoint, ec);
    if (ec) return base::wrapf(transport::ioError(ec), "listen udp {}", transport::JoinHostPort(host, port));
    return socket;
}

// Only a test: the probe closes on return, and `listenTcp` binds the port again later. Another
// program may take it in between, and then only TCP service is lost.
bool tcpPortFree(const Forwarder::Executor& strand, std::uint16_t port) {
    asio::ip::tcp::acceptor probe(strand);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    boost::system::error_code ec;
    probe.open(endpoint.protocol(), ec);
    // The same option `listenTcp` sets, so that the probe does not refuse a port the real listener
    // could bind.
    if (!ec) probe.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec) probe.bind(endpoint, ec);
    return !ec;
}

// Port 0 asks for any free port. The number the system picks for UDP may be taken for TCP, where
// askers retry truncated answers, so a few more are asked for until one is free for both.
base::Result<std::shared_ptr<udp::socket>> bindIPv4(const Forwarder::Executor& strand, std::uint16_t port) {
    constexpr int kAttempts = 8;
    for (int attempt = 1;; ++attempt) {
        auto socket = bindLoopback(strand, "127.0.0.1", port);
        // A failed bind is returned at once, and a fixed port is not probed since there is no
        // other to try. The eighth pick is returned unprobed too, because UDP alone is still
        // useful. A rejected socket closes at the end of its round.
        if (!socket || port != 0 || attempt == kAttempts || tcpPortFree(strand, (*socket)->local_endpoint().port()))
            return socket;
    }
}

}  // namespace

Forwarder::Forwarder(asio::io_context& io, std::stop_token session, Forward forwardQuery,
                     std::shared_ptr<Counters> shared)
    : strand(asio::make_strand(io)),
      tasks(std::move(session)),
      forward(std::move(forwardQuery)),
      counters(std::move(shared)) {}

base::Status Forwarder::start(std::uint16_t port) {
    auto v4 = bindIPv4(strand, port);
    if (!v4) return v4.error();
    sockets.push_back(*v4);
    // The same port on ::1 (a port of 0 is chosen once, for both); a machine without IPv6 has
    // no ::1 to reach it by anyway.
    const std::uint16_t bound = (*v4)->local_endpoint().port();
    if (auto v6 = bindLoopback(strand, "::1", bound))
        sockets.push_back(*v6);
    else
        base::logf("[DNSProtection] ⚠️  Not listening on IPv6 loopback: {}", v6.error());
    for (const auto& socket : sockets) {
        const auto address = socket->local_endpoint().address();
        listening.push_back(transport::JoinHostPort(address.to_string(), bound));
        // `shared_from_this` needs an owning shared_ptr, so `start` cannot be called from the
        // constructor.
        tasks.spawn(strand, receive(shared_from_this(), socket));
        listenTcp(address, bound);
    }
    return {};
}

bool Forwarder::stop(std::chrono::steady_clock::duration limit) {
    // Requested before the sockets close, so that a receive woken by the closing sees the stop and
    // ends without logging an error. Don't call this on the strand: the wait would hold up the
    // very close it waits for.
    tasks.requestStop();
    // The listeners close with the group's cancellation; the UDP sockets are used on the strand only.
    asio::post(strand, [socketsToClose = sockets] {
        boost::system::error_code ignored;
        for (const auto& socket : socketsToClose) socket->close(ignored);
    });
    return tasks.waitFor(limit);
}

asio::awaitable<void> Forwarder::receive(std::shared_ptr<Forwarder> self, std::shared_ptr<Socket> socket) {
    // One buffer serves every datagram of this loop, which is why a query is copied out before its
    // task is spawned.
    std::vector<std::uint8_t> buffer(kLargestDatagram);
    transport::AcceptBackoff backoff;
    while (!tasks.stopRequested()) {
        udp::endpoint asker;
        auto [ec, n] = co_await socket->async_receive_from(asio::buffer(buffer), asker, kTuple);
        if (ec) {
            // A stop or a closed socket ends the loop. Other errors are logged and followed by a
            // pause, so a socket that keeps failing does not spin.
            if (tasks.stopRequested() || !socket->is_open()) co_return;
            base::logf("[DNSProtection] Error reading DNS query: {}", transport::ioError(ec));
            co_await backoff.pause(strand);
            continue;
        }
        backoff.succeeded();
        const std::span datagram(buffer.data(), n);
        // Too short for a header, or an answer sent to us: not a query, and no reaction.
        if (classify(datagram) != DatagramKind::Query || inFlight >= kMaxInFlight) continue;
        // Raised here and not in the task, so that queries spawned but not yet started already
        // count against the limit.
        ++inFlight;
        tasks.spawn(strand, answer(self, socket, asker, {datagram.begin(), datagram.end()}));
    }
}

asio::awaitable<void> Forwarder::answer([[maybe_unused]] std::shared_ptr<Forwarder> self,
                                        std::shared_ptr<Socket> socket, udp::endpoint asker,
                                        std::vector<std::uint8_t> query) {
    // Lowers the count whichever way the coroutine ends; `self` is still held then, so the
    // reference stays valid.
    struct Done {
        std::size_t& count;
        ~Done() { --count; }
    } done{inFlight};
    // Read before the query is moved away below. If it advertises 1232 bytes, a 3000-byte reply
    // goes out as a truncated header, with the question if that fits; a 900-byte one goes whole.
    const std::size_t accepted = acceptedAnswerSize(query);
    auto reply = co_await resolve(transport::JoinHostPort(asker.address().to_string(), asker.port()), std::move(query));
    if (!reply) co_return;
    const auto fitted = fitAnswer(*reply, accepted);
    if (auto [ec, n] = co_await socket->async_send_to(asio::buffer(fitted), asker, kTuple); ec) {
        base::logf("[DNSProtection] ❌ Failed to send DNS response: {}", transport::ioError(ec));
        co_return;
    }
    // Reached only after a successful send: a reply that was resolved but could not be sent raises
    // neither counter.
    answered();
}

// Shared by the UDP and TCP sides. Both call `classify` first, which guarantees the header that
// `messageId` reads from.
asio::awaitable<std::optional<std::vector<std::uint8_t>>> Forwarder::resolve(std::string asker,
                                                                             std::vector<std::uint8_t> query) {
    base::logf("[DNSProtection] 📡 DNS query from {} (ID: {})", asker, messageId(query));
    auto reply = co_await forward(strand, std::move(query), tasks.token());
    if (!reply) {
        base::logf("[DNSProtection] ❌ Failed to forward DNS query: {}", reply.error());
        ++counters->queriesBlocked;
        co_return std::nullopt;
    }
    co_return std::move(*reply);
}

void Forwarder::answered() {
    ++counters->queriesRouted;
    base::logf("[DNSProtection] ✅ DNS query resolved through VPN");
}

}  // namespace fernway::client::dns
