// A connection that fails its n-th read, write or close-write (counted per operation), keeps
// what is written to it, and counts every call: for code that must close what it opened exactly
// once, pass a half-close on, or turn a failure below into the right answer above. Reads hand
// out a script of pieces, one read at a time, then end the stream.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "base/io_errors.h"
#include "transport/conn.h"

namespace fernway::test {

class FaultyConn final : public transport::Conn {
public:
    using Bytes = std::vector<std::uint8_t>;
    enum class Operation { read, write, closeWrite };

    explicit FaultyConn(std::deque<Bytes> script = {}) : pieces(std::move(script)) {}

    // The `n`-th call of `operation` (the first is 1) fails with `error`; the others succeed.
    FaultyConn& failOn(Operation operation, int n, base::Error error = base::Error("injected failure")) {
        failures.insert_or_assign(operation, Failure{n, std::move(error)});
        return *this;
    }

    boost::asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override {
        if (auto failure = injected(Operation::read, ++reads)) co_return *failure;
        if (pieces.empty()) co_return base::Error("EOF", base::endOfStream());
        Bytes& piece = pieces.front();
        const std::size_t n = std::min(buffer.size(), piece.size());
        std::copy_n(piece.begin(), n, buffer.begin());
        piece.erase(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        if (piece.empty()) pieces.pop_front();
        co_return n;
    }
    boost::asio::awaitable<base::Status> WaitReadable() override { co_return base::Status{}; }
    boost::asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override {
        if (auto failure = injected(Operation::write, ++writes)) co_return *failure;
        written.insert(written.end(), data.begin(), data.end());
        co_return data.size();
    }
    boost::asio::awaitable<base::Status> CloseWrite() override {
        if (auto failure = injected(Operation::closeWrite, ++closeWrites)) co_return *failure;
        co_return base::Status{};
    }
    base::Status CloseRead() override {
        ++closeReads;
        return {};
    }
    base::Status Close() override {
        ++closes;
        return {};
    }
    transport::tcp::endpoint LocalAddr() const override { return {}; }
    transport::tcp::endpoint RemoteAddr() const override { return {}; }
    base::Status SetDeadline(transport::Deadline) override { return {}; }
    base::Status SetReadDeadline(transport::Deadline) override { return {}; }
    base::Status SetWriteDeadline(transport::Deadline) override { return {}; }

    std::deque<Bytes> pieces;
    Bytes written;
    int reads = 0, writes = 0, closeWrites = 0, closeReads = 0, closes = 0;

private:
    struct Failure {
        int n;
        base::Error error;
    };
    std::optional<base::Error> injected(Operation operation, int call) const {
        const auto found = failures.find(operation);
        if (found == failures.end() || found->second.n != call) return std::nullopt;
        return found->second.error;
    }

    std::map<Operation, Failure> failures;
};

}  // namespace fernway::test
