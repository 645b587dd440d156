// The TLS connection over TCP: the engine's stream plus deadlines, as a transport::Conn.
#pragma once

#include <memory>

#include "reality/pin.h"
#include "reality/session_id.h"
#include "tls/stream.h"
#include "transport/conn.h"

namespace fernway::reality {

namespace asio = boost::asio;

class TlsConn final : public transport::Conn {
public:
    using Stream = tls::Stream<transport::tcp::socket>;

    explicit TlsConn(Stream stream);

    // The handshake, bounded by the read deadline; `proof` is what it asks the server to prove.
    asio::awaitable<base::Status> Handshake(const ProofRequest& proof = {});
    const tls::HandshakeInfo& state() const { return tlsStream.info(); }
    // The rule that established who the server is, once the dialer checked it.
    Trust trust() const { return established; }
    void setTrust(Trust trust) { established = trust; }

    asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    asio::awaitable<base::Status> WaitReadable() override;
    asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override;
    // TLS 1.3 record padding in the last record; TLS 1.2 carries none.
    asio::awaitable<base::Result<size_t>> WritePadded(std::span<const uint8_t> data, size_t padding) override;
    // Closes the TCP connection; no close_notify is sent (that would need a write to wait for).
    base::Status Close() override;
    // Sends close_notify, which in TLS 1.3 ends only our direction, then ends the TCP stream's
    // sending side, so that a peer reading either way sees the end.
    asio::awaitable<base::Status> CloseWrite() override;
    transport::tcp::endpoint LocalAddr() const override { return local; }
    transport::tcp::endpoint RemoteAddr() const override { return remote; }
    base::Status SetDeadline(transport::Deadline deadline) override;
    base::Status SetReadDeadline(transport::Deadline deadline) override;
    base::Status SetWriteDeadline(transport::Deadline deadline) override;

private:
    base::Error errorOf(const boost::system::error_code& ec) const;

    Stream tlsStream;
    transport::tcp::endpoint local, remote;  // kept, so they can still be told after Close
    transport::Deadline readDeadline, writeDeadline;
    Trust established = Trust::unchecked;
};

}  // namespace fernway::reality
