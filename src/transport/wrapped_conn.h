// A connection that wraps another and changes only some of what it does: whatever the wrapper
// does not override goes to the wrapped connection, half-close included, so that a new wrapper
// cannot forget to pass the end of a stream on. Padded writes are the exception: a wrapper passes
// them on only if its writes reach the wrapped connection unchanged (it overrides WritePadded to
// say so); otherwise they fall back to a plain Write through the wrapper, without padding.
#pragma once

#include <memory>

#include "transport/conn.h"

namespace fernway::transport {

class WrappedConn : public Conn {
public:
    explicit WrappedConn(std::shared_ptr<Conn> wrapped) : conn(std::move(wrapped)) {}

    asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override { return conn->Read(buffer); }
    asio::awaitable<base::Status> WaitReadable() override { return conn->WaitReadable(); }
    asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override { return conn->Write(data); }
    base::Status Close() override { return conn->Close(); }
    base::Status CloseRead() override { return conn->CloseRead(); }
    asio::awaitable<base::Status> CloseWrite() override { return conn->CloseWrite(); }
    tcp::endpoint LocalAddr() const override { return conn->LocalAddr(); }
    tcp::endpoint RemoteAddr() const override { return conn->RemoteAddr(); }
    base::Status SetDeadline(Deadline deadline) override { return conn->SetDeadline(deadline); }
    base::Status SetReadDeadline(Deadline deadline) override { return conn->SetReadDeadline(deadline); }
    base::Status SetWriteDeadline(Deadline deadline) override { return conn->SetWriteDeadline(deadline); }

protected:
    std::shared_ptr<Conn> conn;
};

}  // namespace fernway::transport
