/*
 * Carries reads and writes over one TCP socket and turns socket errors into the base library's
 * errors. The deadline setters only store a time; Read and Write hand the stored value to
 * withDeadline when they start. Closing and the setters check first that the socket is open, while
 * the shutdown calls pass on whatever the socket reports.
 */
#include "transport/socket_conn.h"

#include <boost/asio/write.hpp>

#include "base/io_errors.h"
#include "transport/deadline_io.h"

namespace fernway::transport {
namespace {

namespace asio = boost::asio;

base::Error errorOf(const boost::system::error_code& ec) {
    if (ec == transport::kTimedOut) return base::Error("i/o timeout", ec);
    // End of stream swaps Asio's code for the base library's own, whereas the other cases keep the
    // socket's code.
    if (ec == asio::error::eof) return base::Error("EOF", base::endOfStream());
    return base::Error(ec.message(), ec);
}

base::Status closedError() { return base::Error("use of closed network connection", base::useOfClosedConnection()); }

base::Status statusOf(const boost::system::error_code& ec) {
    if (ec) return base::Error(ec.message(), ec);
    return {};
}

}  // namespace

asio::awaitable<base::Result<size_t>> SocketConn::Read(std::span<uint8_t> buffer) {
    // The deadline is passed by value, so a new one set during this read takes effect with the
    // next read.
    auto [ec, n] = co_await transport::withDeadline(
        readDeadline, tcpSocket.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred));
    if (ec) co_return errorOf(ec);
    co_return n;
}

asio::awaitable<base::Status> SocketConn::WaitReadable() {
    // The read deadline plays no part here: the wait lasts until the socket is readable, fails or
    // is closed.
    auto [ec] = co_await tcpSocket.async_wait(transport::tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return errorOf(ec);
    co_return base::Status{};
}

asio::awaitable<base::Result<size_t>> SocketConn::Write(std::span<const uint8_t> data) {
    // async_write finishes only when the whole span is sent or an error occurs. After a timeout
    // part of the data may already have gone out, and the error does not say how much.
    auto [ec, n] = co_await transport::withDeadline(
        writeDeadline, asio::async_write(tcpSocket, asio::buffer(data.data(), data.size()), asio::deferred));
    if (ec) co_return errorOf(ec);
    co_return n;
}

base::Status SocketConn::Close() {
    // Closing a closed socket would succeed silently in Asio; this check makes a second Close
    // report an error.
    if (!tcpSocket.is_open()) return closedError();
    boost::system::error_code ec;
    tcpSocket.close(ec);
    return statusOf(ec);
}

base::Status SocketConn::CloseRead() {
    boost::system::error_code ec;
    tcpSocket.shutdown(transport::tcp::socket::shutdown_receive, ec);
    return statusOf(ec);
}

asio::awaitable<base::Status> SocketConn::CloseWrite() {
    boost::system::error_code ec;
    tcpSocket.shutdown(transport::tcp::socket::shutdown_send, ec);
    co_return statusOf(ec);
}

transport::tcp::endpoint SocketConn::LocalAddr() const {
    boost::system::error_code ec;
    // With the error_code overload a failure gives a default endpoint instead of an exception.
    return tcpSocket.local_endpoint(ec);
}

transport::tcp::endpoint SocketConn::RemoteAddr() const {
    boost::system::error_code ec;
    return tcpSocket.remote_endpoint(ec);
}

base::Status SocketConn::SetDeadline(transport::Deadline deadline) {
    // Both setters make the same open check, so a closed socket fails at the first and neither
    // deadline changes.
    if (auto status = SetReadDeadline(deadline); !status) return status;
    return SetWriteDeadline(deadline);
}

base::Status SocketConn::SetReadDeadline(transport::Deadline deadline) {
    if (!tcpSocket.is_open()) return closedError();
    readDeadline = deadline;
    return {};
}

base::Status SocketConn::SetWriteDeadline(transport::Deadline deadline) {
    if (!tcpSocket.is_open()) return closedError();
    writeDeadline = deadline;
    return {};
}

}  // namespace fernway::transport
