/*
 * Asks a SOCKS5 listener, over a stream that is already connected, to open a connection to a
 * "host:port" target. The exchange is strictly ordered: greeting, its answer, the encoded CONNECT
 * request, then the reply with its bound address. That address is read and thrown away so that the
 * next byte on the stream belongs to the target. If any checked step fails, socks5Connect closes
 * the stream.
 */
#include "client/http_bridge/socks5_handshake.h"

#include <charconv>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/ip.h"
#include "client/http_bridge/host_port.h"
#include "client/http_bridge/io_error.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
// Makes each operation return its error code as a value instead of throwing, so every step can
// wrap it with its own text.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Gives 0 for text that is not wholly a decimal number up to 65535. Parsing into a wider type lets
// "70000" be read first and then refused by the range test.
std::uint16_t parsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return 0;
    return static_cast<std::uint16_t>(value);
}

asio::awaitable<base::Status> exchange(boost::beast::tcp_stream& stream, std::string_view target) {
    std::array<std::uint8_t, 4> reply{};
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(kSocks5Greeting), kTuple); ec)
        co_return base::wrapf(ioError(ec), "failed to send greeting");
    if (auto [ec, n] = co_await asio::async_read(stream, asio::buffer(reply.data(), 2), kTuple); ec)
        co_return base::wrapf(ioError(ec), "failed to read greeting response");
    if (reply[0] != 0x05) co_return base::errorf("invalid SOCKS5 version: {}", reply[0]);
    if (reply[1] != 0x00) co_return base::errorf("SOCKS5 authentication required (not supported)");

    auto request = encodeSocks5Connect(target);
    if (!request) co_return request.error();
    if (auto [ec, n] = co_await asio::async_write(stream, asio::buffer(*request), kTuple); ec)
        co_return base::wrapf(ioError(ec), "failed to send CONNECT request");
    // Reads just the four fixed bytes, since the last of them, the address type, decides how many
    // follow.
    if (auto [ec, n] = co_await asio::async_read(stream, asio::buffer(reply), kTuple); ec)
        co_return base::wrapf(ioError(ec), "failed to read CONNECT response");
    if (reply[0] != 0x05) co_return base::errorf("invalid SOCKS5 version in response");
    if (reply[1] != 0x00) co_return base::errorf("SOCKS5 connection failed: {}", reply[1]);

    // The bound address means nothing to us; a short read here is left for the relay to meet.
    std::array<std::uint8_t, 257> bound{};
    std::size_t rest = boundAddressLength(reply[3]);
    // A name is preceded by its length byte: 9 means 9 name bytes and 2 port bytes are left. The
    // largest length, 255, makes 257, exactly the size of the buffer.
    if (reply[3] == 0x03) {
        auto [ec, n] = co_await asio::async_read(stream, asio::buffer(bound.data(), 1), kTuple);
        rest = ec ? 0 : bound[0] + 2u;
    }
    if (rest > 0) (void)co_await asio::async_read(stream, asio::buffer(bound.data(), rest), kTuple);
    co_return base::Status{};
}

}  // namespace

// Builds the request bytes: "example.com:443" becomes 05 01 00, then 03 0b, the eleven name bytes,
// and 01 bb for the port, high byte first.
base::Result<std::vector<std::uint8_t>> encodeSocks5Connect(std::string_view target) {
    auto split = splitTargetAddress(target);
    if (!split) return base::wrapf(split.error(), "invalid target address");
    const auto& [host, portText] = *split;
    std::vector<std::uint8_t> out{0x05, 0x01, 0x00};
    if (const auto ip = base::parseIP(host)) {
        // An IPv4-mapped address is sent as plain IPv4, using only its last four bytes.
        if (base::isIPv4Mapped(*ip)) {
            out.push_back(0x01);
            out.insert(out.end(), ip->begin() + 12, ip->end());
        } else {
            out.push_back(0x04);
            out.insert(out.end(), ip->begin(), ip->end());
        }
    } else {
        // A longer name would not fit its length byte and would run into the port and payload.
        if (host.size() > 255) return base::errorf("invalid target address: host name too long");
        out.push_back(0x03);
        out.push_back(static_cast<std::uint8_t>(host.size()));
        out.insert(out.end(), host.begin(), host.end());
    }
    const std::uint16_t port = parsePort(portText);
    out.push_back(static_cast<std::uint8_t>(port >> 8));
    out.push_back(static_cast<std::uint8_t>(port & 0xff));
    return out;
}

// Counts the bytes after the address type, including two for the port. A name gives 0 here because
// its length is known only from the stream, where exchange reads it.
std::size_t boundAddressLength(std::uint8_t type) {
    switch (type) {
        case 0x01: return 4 + 2;
        case 0x04: return 16 + 2;
        default: return 0;
    }
}

// The target is a view held across suspensions, so its text must outlive the coroutine.
asio::awaitable<base::Status> socks5Connect(boost::beast::tcp_stream& stream, std::string_view target) {
    auto status = co_await exchange(stream, target);
    if (!status) stream.close();
    co_return status;
}

}  // namespace fernway::client
