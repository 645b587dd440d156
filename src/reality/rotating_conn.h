// A connection that closes itself after the rotation interval, so that the next connection goes
// out under another server name. Nothing is re-dialled here: the relay using it ends, and the
// next local request dials anew.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include <boost/asio/steady_timer.hpp>

#include "transport/wrapped_conn.h"

namespace fernway::reality {

namespace asio = boost::asio;

class Client;

class RotatingConn final : public transport::WrappedConn, public std::enable_shared_from_this<RotatingConn> {
public:
    // `client` must outlive the connection (it lives for the tunnel session). With a positive
    // interval, the connection is rotated that long after now.
    static std::shared_ptr<RotatingConn> wrapWithRotation(std::shared_ptr<transport::Conn> conn, Client& client,
                                                          const transport::DialContext& ctx, std::chrono::nanoseconds interval,
                                                          const asio::any_io_executor& executor);

    asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    asio::awaitable<base::Status> WaitReadable() override;
    asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override;
    asio::awaitable<base::Result<size_t>> WritePadded(std::span<const uint8_t> data, size_t padding) override;
    // Idempotent: closing a closed (or rotated) connection returns no error.
    base::Status Close() override;

    // Stopped when the connection is closed or rotated, or when the session is cancelled.
    std::stop_token done() const { return cancel.get_token(); }

    RotatingConn(std::shared_ptr<transport::Conn> wrapped, Client& owner, const transport::DialContext& ctx, const asio::any_io_executor& executor);

private:
    void rotateSNI();
    bool isClosed();
    static base::Error closedForRotation();

    Client* client;
    std::stop_source cancel;  // derived from the session's: its stop is linked below
    std::stop_callback<std::function<void()>> ctx;
    std::optional<asio::steady_timer> rotateTimer;
    std::mutex mu;  // guards closed
    bool closed = false;
};

}  // namespace fernway::reality
