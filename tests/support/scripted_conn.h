// A connection that hands out a script of byte pieces, one read at a time (a read smaller than a
// piece leaves the rest for the next), then fails every read with its end; it keeps what is
// written, and how much padding was asked of it (which it carries, as a TLS 1.3 connection
// does). For code that reads a stream in whatever pieces a transport makes of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "transport/conn.h"

namespace fernway::test {

class ScriptedConn final : public transport::Conn {
public:
    using Bytes = std::vector<std::uint8_t>;

    ScriptedConn(std::deque<Bytes> script, base::Error finish) : pieces(std::move(script)), end(std::move(finish)) {}

    boost::asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override {
        ++reads;
        if (pieces.empty()) co_return end;
        Bytes& piece = pieces.front();
        const std::size_t n = std::min(buffer.size(), piece.size());
        std::copy_n(piece.begin(), n, buffer.begin());
        piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        if (piece.empty()) pieces.pop_front();
        co_return n;
    }
    boost::asio::awaitable<base::Status> WaitReadable() override { co_return base::Status{}; }
    boost::asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override {
        written.insert(written.end(), data.begin(), data.end());
        co_return data.size();
    }
    boost::asio::awaitable<base::Result<size_t>> WritePadded(std::span<const uint8_t> data, size_t padding) override {
        written.insert(written.end(), data.begin(), data.end());
        paddingCarried += padding;
        co_return padding;
    }
    base::Status Close() override { return {}; }
    transport::tcp::endpoint LocalAddr() const override { return {}; }
    transport::tcp::endpoint RemoteAddr() const override { return {}; }
    base::Status SetDeadline(transport::Deadline) override { return {}; }
    base::Status SetReadDeadline(transport::Deadline) override { return {}; }
    base::Status SetWriteDeadline(transport::Deadline) override { return {}; }

    std::deque<Bytes> pieces;
    base::Error end;
    Bytes written;
    std::size_t paddingCarried = 0;
    int reads = 0;
};

}  // namespace fernway::test
