/*
 * Runs the client half of a SOCKS5 handshake as a coroutine. exchange() writes and reads in strict
 * turns and leaves at the first failed step with a Status that names it; socks5Connect then closes
 * the stream in one place.
 */
#include "socks5/client_handshake.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "transport/io_error.h"

namespace fernway::socks5 {
namespace {

namespace asio = boost::asio;
// Makes an operation return its error code in a tuple instead of throwing, so it can be turned
// into a Status.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// `target` is read after the first waits, so the caller must keep its text alive until the
// coroutine ends.
asio::awaitable<base::Status> exchange(boost::beast::tcp_stream& stream, std::string_view target) {
    std::array<std::uint8_t, 4> reply{};
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kSocks5Greeting), kTuple); ec)
        co_return base::wrapf(transport::ioError(ec), "failed to send greeting");
    // Exactly two bytes: asking for all four would wait for data the server does not send before
    // CONNECT.
    if (auto [ec, n] = co_await asio::async_read(stream, asio::buffer(reply.data(), 2), kTuple); ec)
        co_return base::wrapf(transport::ioError(ec), "failed to read greeting response");
    if (reply[0] != 0x05) co_return base::errorf("invalid SOCKS5 version: {}", reply[0]);
    if (reply[1] != 0x00) co_return base::errorf("SOCKS5 authentication required (not supported)");

    auto request = encodeSocks5Connect(target);
    if (!request) co_return request.error();
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*request), kTuple); ec)
        co_return base::wrapf(transport::ioError(ec), "failed to send CONNECT request");
    // The fixed part of the reply: version, status, a reserved byte and the address type.
    if (auto [ec, n] = co_await asio::async_read(stream, asio::buffer(reply), kTuple); ec)
        co_return base::wrapf(transport::ioError(ec), "failed to read CONNECT response");
    if (reply[0] != 0x05) co_return base::errorf("invalid SOCKS5 version in response");
    if (reply[1] != 0x00) co_return base::errorf("SOCKS5 connection failed: {}", reply[1]);

    // The bound address means nothing to us; a short read here is left for the relay to meet.
    std::array<std::uint8_t, 257> bound{};
    std::size_t rest = boundAddressLength(reply[3]);
    if (reply[3] == 0x03) {
        auto [ec, n] = co_await asio::async_read(stream, asio::buffer(bound.data(), 1), kTuple);
        // A 9-byte name leaves 9 + 2 = 11 bytes with the port; the longest, 255 + 2 = 257, just
        // fills `bound`.
        rest = ec ? 0 : bound[0] + 2u;
    }
    if (rest > 0) (void)co_await asio::async_read(stream, asio::buffer(bound.data(), rest), kTuple);
    co_return base::Status{};
}

}  // namespace

asio::awaitable<base::Status> socks5Connect(boost::beast::tcp_stream& stream, std::string_view target) {
    auto status = co_await exchange(stream, target);
    if (!status) stream.close();
    co_return status;
}

}  // namespace fernway::socks5
