/*
 * Wraps a connection and closes it when a one-shot timer fires. The timer, Close and the I/O
 * methods meet at `closed`, guarded by mu: whichever of rotation and Close comes first does the
 * closing, and later I/O calls are refused. Both paths also stop the token that done() hands out,
 * as does the session's own stop.
 */
#include "reality/rotating_conn.h"

#include "base/log.h"
#include "reality/client.h"

namespace fernway::reality {

// The callback holds a copy of the stop source, which shares its state, so `cancel` must be
// declared before `ctx`. If the session has already stopped, the callback runs during
// construction. It stops the token only; it does not set `closed`.
RotatingConn::RotatingConn(std::shared_ptr<transport::Conn> wrapped, Client& owner, const transport::DialContext& dialContext,
                           const asio::any_io_executor& executor)
    : WrappedConn(std::move(wrapped)),
      client(&owner),
      ctx(dialContext.stop, [source = cancel]() mutable { source.request_stop(); }),
      rotateTimer(std::in_place, executor) {}

std::shared_ptr<RotatingConn> RotatingConn::wrapWithRotation(std::shared_ptr<transport::Conn> conn, Client& client,
                                                             const transport::DialContext& ctx, std::chrono::nanoseconds interval,
                                                             const asio::any_io_executor& executor) {
    auto rotating = std::make_shared<RotatingConn>(std::move(conn), client, ctx, executor);
    if (interval.count() > 0) {
        rotating->rotateTimer->expires_after(interval);
        // The weak pointer keeps a pending timer from extending the connection's life. Destroying
        // the connection cancels the wait, which then ends with an error and does nothing.
        rotating->rotateTimer->async_wait([weak = rotating->weak_from_this()](boost::system::error_code ec) {
            if (ec) return;
            if (auto self = weak.lock()) self->rotateSNI();
        });
    } else {
        rotating->rotateTimer.reset();
    }
    return rotating;
}

void RotatingConn::rotateSNI() {
    std::lock_guard lock(mu);
    // Close may win after the timer has expired but before its handler runs; cancelling is then
    // too late, and this check prevents a second close.
    if (closed) return;
    base::logf("[SNI Rotation] Rotating SNI to: {} (connection will be reestablished)", client->getSNI());
    (void)conn->Close();  // nobody to report to: the relay sees its read or write fail
    closed = true;
    cancel.request_stop();
}

base::Error RotatingConn::closedForRotation() { return base::errorf("connection closed for SNI rotation"); }

asio::awaitable<base::Result<size_t>> RotatingConn::Read(std::span<uint8_t> buffer) {
    // The lock is not held across the await, so a rotation during a pending read shows up as the
    // wrapped connection's own error, and the rotation error appears only on calls made
    // afterwards.
    if (isClosed()) co_return closedForRotation();
    co_return co_await conn->Read(buffer);
}

asio::awaitable<base::Status> RotatingConn::WaitReadable() {
    if (isClosed()) co_return closedForRotation();
    co_return co_await conn->WaitReadable();
}

bool RotatingConn::isClosed() {
    std::lock_guard lock(mu);
    return closed;
}

asio::awaitable<base::Result<size_t>> RotatingConn::Write(std::span<const uint8_t> data) {
    if (isClosed()) co_return closedForRotation();
    co_return co_await conn->Write(data);
}

asio::awaitable<base::Result<size_t>> RotatingConn::WritePadded(std::span<const uint8_t> data, size_t padding) {
    if (isClosed()) co_return closedForRotation();
    co_return co_await conn->WritePadded(data, padding);
}

base::Status RotatingConn::Close() {
    std::lock_guard lock(mu);
    if (closed) return {};
    closed = true;
    // The timer is absent when no rotation interval was given.
    if (rotateTimer) rotateTimer->cancel();
    cancel.request_stop();
    return conn->Close();
}

}  // namespace fernway::reality
