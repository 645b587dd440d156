// A connection as the relay and the outbound layers use it (a local application's socket, a
// destination reached directly, or a tunnel connection and what wraps it). Every method runs on the
// connection's executor, like any Asio object's; a read and a write may be outstanding at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <stop_token>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"

namespace fernway::transport {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An absolute time after which reads or writes fail with "i/o timeout"; none when empty.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// What a dial receives from the session that asks for it.
struct DialContext {
    std::stop_token stop;  // the session's cancellation
    Deadline deadline;     // the session's deadline, if it has one
};

class Conn {
public:
    virtual ~Conn() = default;
    // Some bytes into `buffer`; end of stream is an error whose code is base::endOfStream().
    virtual asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) = 0;
    // Returns once a Read would find bytes (or the end, or an error) without waiting, so that a
    // caller can hold its buffer only while bytes move. Deadlines do not apply.
    virtual asio::awaitable<base::Status> WaitReadable() = 0;
    // All of `data`, or an error.
    virtual asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) = 0;
    // All of `data`, with up to `padding` more bytes in a form the far end throws away (TLS 1.3
    // record padding, vision padding). Returns how many padding bytes went out: a connection that
    // cannot hide padding sends none, since the destination would take it for data.
    virtual asio::awaitable<base::Result<size_t>> WritePadded(std::span<const uint8_t> data, size_t padding) {
        (void)padding;
        auto written = co_await Write(data);
        if (!written) co_return written.error();
        co_return size_t{0};
    }
    virtual base::Status Close() = 0;
    // Half-close: no more reading, or no more writing (the peer sees the end of the stream; a
    // connection with a protocol of its own says so in it first, which may take a write).
    // A connection that cannot half-close does nothing; the relay closes it whole when it ends.
    virtual base::Status CloseRead() { return {}; }
    virtual asio::awaitable<base::Status> CloseWrite() { co_return base::Status{}; }
    virtual tcp::endpoint LocalAddr() const = 0;
    virtual tcp::endpoint RemoteAddr() const = 0;
    virtual base::Status SetDeadline(Deadline deadline) = 0;
    virtual base::Status SetReadDeadline(Deadline deadline) = 0;
    virtual base::Status SetWriteDeadline(Deadline deadline) = 0;
};

}  // namespace fernway::transport
