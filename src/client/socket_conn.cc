/*
 * Adapts an Asio TCP socket to the common connection interface, turning error codes into base
 * errors so that no operation's failure surfaces as an Asio exception. The deadline setters only
 * store a value, which a read or write then hands to withDeadline; waiting for readability uses no
 * deadline.
 */
#include "client/socket_conn.h"

#include <boost/asio/write.hpp>

#include "base/io_errors.h"
#include "reality/deadline_io.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;

base::Error errorOf(const boost::system::error_code& ec) {
    if (ec == reality::kTimedOut) return base::Error("i/o timeout", ec);
    // The code is replaced along with the text, so callers can recognise the end of a stream
    // without knowing Asio's own value.
    if (ec == asio::error::eof) return base::Error("EOF", base::endOfStream());
    return base::Error(ec.message(), ec);
}

base::Status closedError() { return base::errorf("use of closed network connection"); }

base::Status statusOf(const boost::system::error_code& ec) {
    if (ec) return base::Error(ec.message(), ec);
    return {};
}

}  // namespace

asio::awaitable<base::Result<size_t>> SocketConn::Read(std::span<uint8_t> buffer) {
    // Completes with whatever has arrived, so the count may be below the buffer size. The deferred
    // token leaves the operation unstarted for withDeadline to launch.
    auto [ec, n] = co_await reality::withDeadline(
        readDeadline_, socket_.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred));
    if (ec) co_return errorOf(ec);
    co_return n;
}

asio::awaitable<base::Status> SocketConn::WaitReadable() {
    // Waits without consuming bytes, so the caller needs no buffer yet; as_tuple delivers the
    // error as a value where use_awaitable alone would throw.
    auto [ec] = co_await socket_.async_wait(reality::tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return errorOf(ec);
    co_return base::Status{};
}

asio::awaitable<base::Result<size_t>> SocketConn::Write(std::span<const uint8_t> data) {
    // async_write continues until all the data is sent or an error occurs, so success returns the
    // full size. After an error the count of bytes already sent is not passed on.
    auto [ec, n] = co_await reality::withDeadline(
        writeDeadline_, asio::async_write(socket_, asio::buffer(data.data(), data.size()), asio::deferred));
    if (ec) co_return errorOf(ec);
    co_return n;
}

base::Status SocketConn::Close() {
    // Makes a second Close return an error and not a silent success.
    if (!socket_.is_open()) return closedError();
    boost::system::error_code ec;
    socket_.close(ec);
    return statusOf(ec);
}

base::Status SocketConn::CloseRead() {
    boost::system::error_code ec;
    socket_.shutdown(reality::tcp::socket::shutdown_receive, ec);
    return statusOf(ec);
}

base::Status SocketConn::CloseWrite() {
    boost::system::error_code ec;
    socket_.shutdown(reality::tcp::socket::shutdown_send, ec);
    return statusOf(ec);
}

reality::tcp::endpoint SocketConn::LocalAddr() const {
    boost::system::error_code ec;
    // The overload taking an error code does not throw; on a closed socket it gives a default
    // endpoint.
    return socket_.local_endpoint(ec);
}

reality::tcp::endpoint SocketConn::RemoteAddr() const {
    boost::system::error_code ec;
    return socket_.remote_endpoint(ec);
}

base::Status SocketConn::SetDeadline(reality::Deadline deadline) {
    if (auto status = SetReadDeadline(deadline); !status) return status;
    return SetWriteDeadline(deadline);
}

base::Status SocketConn::SetReadDeadline(reality::Deadline deadline) {
    if (!socket_.is_open()) return closedError();
    readDeadline_ = deadline;
    return {};
}

base::Status SocketConn::SetWriteDeadline(reality::Deadline deadline) {
    if (!socket_.is_open()) return closedError();
    writeDeadline_ = deadline;
    return {};
}

}  // namespace fernway::client
