// A plain TCP connection (a local application's, or a destination reached directly) with the
// same face as a tunnel connection, so one relay serves every path.
#pragma once

#include "reality/conn.h"

namespace fernway::client {

class SocketConn final : public reality::Conn {
public:
    explicit SocketConn(reality::tcp::socket socket) : socket_(std::move(socket)) {}

    boost::asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    boost::asio::awaitable<base::Status> WaitReadable() override;
    boost::asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override;
    base::Status Close() override;
    reality::tcp::endpoint LocalAddr() const override;
    reality::tcp::endpoint RemoteAddr() const override;
    base::Status SetDeadline(reality::Deadline deadline) override;
    base::Status SetReadDeadline(reality::Deadline deadline) override;
    base::Status SetWriteDeadline(reality::Deadline deadline) override;

    // Half-closes: no more reading, or no more writing (the peer sees the end of the stream).
    base::Status CloseRead();
    base::Status CloseWrite();

    reality::tcp::socket& socket() { return socket_; }

private:
    reality::tcp::socket socket_;
    reality::Deadline readDeadline_, writeDeadline_;
};

}  // namespace fernway::client
