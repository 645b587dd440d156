/*
 * Carries one DNS query over a new TCP connection through a SOCKS5 proxy and returns the message
 * that comes back. The exported coroutine owns the stream, its deadline and its cancellation,
 * while `run` opens the tunnel, writes the framed query and reads the framed answer. A timeout, a
 * stop or a network fault ends the pending stream operation with an error code, which becomes the
 * returned error.
 */
#include "client/dns/dns_exchange.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "socks5/client_handshake.h"
#include "transport/host_port.h"
#include "transport/io_error.h"

namespace fernway::client::dns {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

asio::awaitable<base::Status> openTunnel(beast::tcp_stream& stream, const Exchange& exchange) {
    boost::system::error_code ec;
    // Only parses a literal, with no lookup, so a host name is refused here before anything
    // connects.
    const auto address = asio::ip::make_address(exchange.socks5Host, ec);
    const auto port = transport::ParsePort(exchange.socks5Port);
    if (ec || !port)
        co_return base::errorf("invalid SOCKS5 address: {}",
                               transport::JoinHostPort(exchange.socks5Host, exchange.socks5Port));
    if (auto [connectError] = co_await stream.async_connect(asio::ip::tcp::endpoint(address, *port), kTuple);
        connectError)
        co_return base::wrapf(transport::ioError(connectError), "failed to connect to SOCKS5 proxy");
    if (auto connected = co_await socks5::socks5Connect(stream, exchange.resolver); !connected)
        co_return base::wrapf(connected.error(), "SOCKS5 CONNECT failed");
    co_return base::Status{};
}

asio::awaitable<base::Result<std::vector<std::uint8_t>>> run(beast::tcp_stream& stream, const Exchange& exchange,
                                                             std::span<const std::uint8_t> query) {
    if (auto opened = co_await openTunnel(stream, exchange); !opened)
        co_return base::wrapf(opened.error(), "failed to connect to DNS server via proxy");

    // High byte first: a query of 300 bytes is prefixed with 1 and 44, since 1 * 256 + 44 = 300.
    std::vector<std::uint8_t> framed{static_cast<std::uint8_t>(query.size() >> 8),
                                     static_cast<std::uint8_t>(query.size())};
    framed.insert(framed.end(), query.begin(), query.end());
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(framed), kTuple); ec)
        co_return base::wrapf(transport::ioError(ec), "failed to send DNS query");

    std::array<std::uint8_t, 2> length{};
    auto [lengthError, n] = co_await asio::async_read(stream, asio::buffer(length), kTuple);
    // Sized from the prefix, so the second read finishes only when the whole message has arrived,
    // however TCP splits it.
    std::vector<std::uint8_t> answer(lengthError ? 0 : length[0] << 8 | length[1]);
    if (!lengthError) std::tie(lengthError, n) = co_await asio::async_read(stream, asio::buffer(answer), kTuple);
    if (lengthError) co_return base::wrapf(transport::ioError(lengthError), "failed to read DNS response");
    co_return answer;
}

}  // namespace

// `query` is a view: the caller must keep its bytes alive until this coroutine finishes.
asio::awaitable<base::Result<std::vector<std::uint8_t>>> exchangeThroughSocks5(
    asio::any_io_executor executor, Exchange exchange, std::span<const std::uint8_t> query, std::stop_token stop) {
    // A longer message would lose its upper bits in the two-byte prefix: 65536 would be announced
    // as 0.
    if (query.size() > 0xFFFF) co_return base::errorf("failed to send DNS query: message of {} bytes", query.size());
    // Shared because a cancel that was already posted may run after this coroutine has ended.
    auto stream = std::make_shared<beast::tcp_stream>(executor);
    // Set once and not renewed, so connecting, the handshake, the write and both reads draw on the
    // same allowance.
    stream->expires_after(exchange.limit);
    // The stream is used only on `executor`; the callback may run on any thread.
    std::stop_callback closeOnStop(stop, [stream, executor] { asio::post(executor, [stream] { stream->cancel(); }); });
    auto answer = co_await run(*stream, exchange, query);
    stream->close();
    co_return answer;
}

}  // namespace fernway::client::dns
