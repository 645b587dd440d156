// A plain TCP connection (a local application's, or a destination reached directly) with the
// same face as a tunnel connection, so one relay serves every path.
#pragma once

#include "transport/conn.h"

namespace fernway::transport {

class SocketConn final : public transport::Conn {
public:
    explicit SocketConn(transport::tcp::socket socket) : tcpSocket(std::move(socket)) {}

    boost::asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    boost::asio::awaitable<base::Status> WaitReadable() override;
    boost::asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override;
    base::Status Close() override;
    transport::tcp::endpoint LocalAddr() const override;
    transport::tcp::endpoint RemoteAddr() const override;
    base::Status SetDeadline(transport::Deadline deadline) override;
    base::Status SetReadDeadline(transport::Deadline deadline) override;
    base::Status SetWriteDeadline(transport::Deadline deadline) override;

    base::Status CloseRead() override;
    asio::awaitable<base::Status> CloseWrite() override;

    transport::tcp::socket& socket() { return tcpSocket; }

private:
    transport::tcp::socket tcpSocket;
    transport::Deadline readDeadline, writeDeadline;
};

}  // namespace fernway::transport
