// The TLS connection over TCP: the engine's stream plus deadlines, as a Conn.
#pragma once

#include <memory>

#include "reality/conn.h"
#include "tls/stream.h"

namespace fernway::reality {

class TlsConn final : public Conn {
public:
    using Stream = tls::Stream<tcp::socket>;

    explicit TlsConn(Stream stream);

    // The handshake, bounded by the read deadline.
    asio::awaitable<base::Status> Handshake();
    const tls::HandshakeInfo& state() const { return stream_.info(); }

    asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    asio::awaitable<base::Status> WaitReadable() override;
    asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override;
    // Closes the TCP connection; no close_notify is sent (that would need a write to wait for).
    base::Status Close() override;
    tcp::endpoint LocalAddr() const override { return local_; }
    tcp::endpoint RemoteAddr() const override { return remote_; }
    base::Status SetDeadline(Deadline deadline) override;
    base::Status SetReadDeadline(Deadline deadline) override;
    base::Status SetWriteDeadline(Deadline deadline) override;

private:
    base::Error errorOf(const boost::system::error_code& ec) const;

    Stream stream_;
    tcp::endpoint local_, remote_;  // kept, so they can still be told after Close
    Deadline readDeadline_, writeDeadline_;
};

}  // namespace fernway::reality
