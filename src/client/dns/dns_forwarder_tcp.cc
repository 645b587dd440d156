// The forwarder's TCP side. An asker whose UDP answer came back with the TC bit repeats its query
// over TCP to the same address, so every UDP socket has a listener beside it; there each message
// carries a two-byte length and answers are never cut.
#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/log.h"
#include "client/dns/dns_forwarder.h"
#include "client/dns/dns_message.h"
#include "transport/accept_loop.h"
#include "transport/host_port.h"
#include "transport/io_error.h"

namespace fernway::client::dns {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
// How long a connection may wait for the asker's next query, or for it to take an answer.
constexpr auto kIdleLimit = std::chrono::seconds(10);

}  // namespace

void Forwarder::listenTcp(const asio::ip::address& address, std::uint16_t port) {
    Acceptor acceptor(strand);
    const tcp::endpoint endpoint(address, port);
    boost::system::error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(Acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        base::logf("[DNSProtection] ⚠️  Not answering over TCP on {}: {}",
                   transport::JoinHostPort(address.to_string(), port), transport::ioError(ec));
        return;
    }
    tasks.spawn(strand,
                acceptQueries(shared_from_this(), std::make_shared<transport::ClosableAcceptor>(std::move(acceptor))));
}

// Stopping the forwarder cancels its group, which closes the listener.
asio::awaitable<void> Forwarder::acceptQueries(std::shared_ptr<Forwarder> self,
                                               std::shared_ptr<transport::ClosableAcceptor> acceptor) {
    transport::AcceptSettings accepting{.logFailure =
                                            [](const boost::system::error_code& ec) {
                                                base::logf("[DNSProtection] Error accepting a DNS connection: {}",
                                                           transport::ioError(ec));
                                            },
                                        .placement = transport::ConnectionExecutor::acceptors};
    co_await transport::acceptInto(std::move(acceptor), tasks, std::move(accepting),
                                   [&self](tcp::socket socket) { return self->serveTcp(self, std::move(socket)); });
}

asio::awaitable<void> Forwarder::serveTcp([[maybe_unused]] std::shared_ptr<Forwarder> self, tcp::socket socket) {
    if (inFlight >= kMaxInFlight) co_return;  // the socket closes as it goes
    ++inFlight;
    struct Done {
        std::size_t& count;
        ~Done() { --count; }
    } done{inFlight};
    boost::system::error_code ignored;
    const auto peer = socket.remote_endpoint(ignored);
    const std::string asker = transport::JoinHostPort(peer.address().to_string(), peer.port());
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // The stream is used only on the strand; the callback may run on any thread.
    std::stop_callback closeOnStop(tasks.token(), [stream, executor = strand] {
        asio::post(executor, [stream] { stream->cancel(); });
    });
    // One query after another, until the asker closes, idles, or sends something that is no query.
    for (;;) {
        stream->expires_after(kIdleLimit);
        std::array<std::uint8_t, 2> length{};
        auto [ec, n] = co_await asio::async_read(*stream, asio::buffer(length), kTuple);
        std::vector<std::uint8_t> query(ec ? 0 : length[0] << 8 | length[1]);
        if (!ec) std::tie(ec, n) = co_await asio::async_read(*stream, asio::buffer(query), kTuple);
        if (ec || classify(query) != DatagramKind::Query) co_return;
        stream->expires_never();  // the exchange with the resolver has its own limit

        auto reply = co_await resolve(asker, std::move(query));
        if (!reply) co_return;
        std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(reply->size() >> 8),
                                         static_cast<std::uint8_t>(reply->size())};
        framed.insert(framed.end(), reply->begin(), reply->end());
        stream->expires_after(kIdleLimit);
        if (std::tie(ec, n) = co_await asio::async_write(*stream, asio::buffer(framed), kTuple); ec) {
            base::logf("[DNSProtection] ❌ Failed to send DNS response: {}", transport::ioError(ec));
            co_return;
        }
        answered();
    }
}

}  // namespace fernway::client::dns
