/*
 * Adapts the TLS stream to the transport interface, with reads and writes going through
 * withDeadline and failures through errorOf. The handshake shares the read deadline, and
 * CloseWrite shares the write deadline. Setting a deadline only stores it, and is refused once the
 * socket is closed.
 */
#include "reality/tls_conn.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/write.hpp>

#include "base/io_errors.h"
#include "transport/deadline_io.h"

namespace fernway::reality {

TlsConn::TlsConn(Stream stream) : tlsStream(std::move(stream)) {
    // A socket that is no longer connected leaves the endpoint at its default value instead of
    // failing the construction.
    boost::system::error_code ignored;
    local = tlsStream.next_layer().local_endpoint(ignored);
    remote = tlsStream.next_layer().remote_endpoint(ignored);
}

base::Error TlsConn::errorOf(const boost::system::error_code& ec) const {
    if (ec == transport::kTimedOut) return base::Error("i/o timeout", ec);
    if (ec == asio::error::eof) return base::Error("EOF", base::endOfStream());
    // The engine's text says more than the generic code, but comes after the timeout and
    // end-of-stream cases so those keep their fixed forms. The original code is kept with it.
    if (const base::Error* engine = tlsStream.lastError()) return base::Error(engine->text(), ec);
    return base::Error(ec.message(), ec);
}

asio::awaitable<base::Status> TlsConn::Handshake(const ProofRequest& proof) {
    // The authenticator has to be in place before the handshake starts, because the leaf
    // certificate arrives during it.
    proof.installOn(tlsStream.connection());
    // Shaped like a read's completion so one deadline helper serves both.
    auto handshake = tlsStream.async_handshake(asio::deferred)(
        asio::deferred([](boost::system::error_code ec) { return asio::deferred.values(ec, size_t{0}); }));
    auto [ec, n] = co_await transport::withDeadline(readDeadline, std::move(handshake));
    if (ec) co_return errorOf(ec);
    co_return base::Status{};
}

asio::awaitable<base::Result<size_t>> TlsConn::Read(std::span<uint8_t> buffer) {
    auto [ec, n] = co_await transport::withDeadline(readDeadline, tlsStream.async_read_some(asio::buffer(buffer.data(), buffer.size()), asio::deferred));
    if (ec) co_return errorOf(ec);
    co_return n;
}

asio::awaitable<base::Status> TlsConn::WaitReadable() {
    // Input the stream has already taken off the socket no longer makes the socket readable, so
    // waiting without this check could hang with data at hand. The wait below has no deadline, and
    // a readable socket may hold only part of a record.
    if (tlsStream.hasBufferedInput()) co_return base::Status{};
    auto [ec] = co_await tlsStream.next_layer().async_wait(transport::tcp::socket::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return errorOf(ec);
    co_return base::Status{};
}

asio::awaitable<base::Result<size_t>> TlsConn::Write(std::span<const uint8_t> data) {
    // async_write repeats until all the data is taken, so on success n equals data.size(). After
    // an error the partial count is dropped.
    auto [ec, n] = co_await transport::withDeadline(writeDeadline, asio::async_write(tlsStream, asio::buffer(data.data(), data.size()), asio::deferred));
    if (ec) co_return errorOf(ec);
    co_return n;
}

asio::awaitable<base::Result<size_t>> TlsConn::WritePadded(std::span<const uint8_t> data, size_t padding) {
    if (data.empty()) co_return size_t{0};  // no record goes out to carry it
    // Must be set before the write it applies to. The caller gets this padding count back, not the
    // number of data bytes: success already means all the data was written.
    const size_t carried = tlsStream.padNextWrite(padding);
    auto written = co_await Write(data);
    if (!written) co_return written.error();
    co_return carried;
}

base::Status TlsConn::Close() {
    auto& socket = tlsStream.next_layer();
    // A second Close is an error here, unlike in RotatingConn. Closing the socket also makes its
    // pending asynchronous operations complete with an error.
    if (!socket.is_open()) return base::Error("use of closed network connection", base::useOfClosedConnection());
    boost::system::error_code ec;
    socket.close(ec);
    if (ec) return base::Error(ec.message(), ec);
    return {};
}

asio::awaitable<base::Status> TlsConn::CloseWrite() {
    auto shutdown = tlsStream.async_shutdown(asio::deferred)(
        asio::deferred([](boost::system::error_code ec) { return asio::deferred.values(ec, size_t{0}); }));
    // close_notify has to go out before the sending side is shut, as nothing can be sent
    // afterwards. If it fails or times out, the TCP shutdown is skipped and the socket stays open
    // until Close.
    auto [ec, n] = co_await transport::withDeadline(writeDeadline, std::move(shutdown));
    if (ec) co_return errorOf(ec);
    tlsStream.next_layer().shutdown(transport::tcp::socket::shutdown_send, ec);
    if (ec) co_return errorOf(ec);
    co_return base::Status{};
}

base::Status TlsConn::SetDeadline(transport::Deadline deadline) {
    // If the socket is closed, the first call fails and neither deadline changes.
    if (auto st = SetReadDeadline(deadline); !st) return st;
    return SetWriteDeadline(deadline);
}

base::Status TlsConn::SetReadDeadline(transport::Deadline deadline) {
    if (!tlsStream.next_layer().is_open()) return base::Error("use of closed network connection", base::useOfClosedConnection());
    readDeadline = deadline;
    return {};
}

base::Status TlsConn::SetWriteDeadline(transport::Deadline deadline) {
    if (!tlsStream.next_layer().is_open()) return base::Error("use of closed network connection", base::useOfClosedConnection());
    writeDeadline = deadline;
    return {};
}

}  // namespace fernway::reality
