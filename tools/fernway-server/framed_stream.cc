#include "framed_stream.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/log.h"
#include "deadline.h"
#include "vision/framed_opening.h"
#include "zaduza/packet.h"

namespace fernway::server {

namespace asio = boost::asio;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

boost::system::error_code toErrorCode(const base::Error& error) {
    if (error.code()) return boost::system::error_code(error.code());
    return boost::system::errc::make_error_code(boost::system::errc::protocol_error);
}

}  // namespace

FramedStream::FramedStream(asio::ip::tcp::socket socket, asio::ssl::context& context,
                           std::vector<std::uint8_t> readAlready)
    : tls(ReplayedSocket(std::move(socket), std::move(readAlready)), context),
      input([this](std::span<std::uint8_t> room) { return readRaw(room); },
            [](const vision::FrameHeader&) { return base::Status{}; }) {}

asio::awaitable<base::Status> FramedStream::detectFraming(const std::vector<crypto::UUID>& users,
                                                          std::chrono::steady_clock::duration limit) {
    Deadline deadline(next_layer(), limit);
    const vision::KnownOpenings known = vision::openingsOf(users);
    // Enough for a frame header and the largest packet: by then every reading is settled. What is
    // read here is handed on first.
    prefix.resize(vision::kFrameHeaderSize + zaduza::kMaxPacketSize);
    std::size_t filled = 0;
    for (;;) {
        const auto kind = vision::classifyOpening(std::span(prefix.data(), filled), known);
        if (kind == vision::OpeningKind::ambiguous) co_return base::errorf("opening reads both as framed and as plain");
        if (kind != vision::OpeningKind::needMore || filled == prefix.size()) {
            framed = kind == vision::OpeningKind::framed;
            break;
        }
        auto [ec, n] = co_await tls.async_read_some(asio::buffer(prefix.data() + filled, prefix.size() - filled), kAsTuple);
        // Left to the parser: a plain opening that is whole yet undecided (an id starting
        // 00 00 00, a one-letter name, nothing sent after it) is still served after the wait.
        if (ec) break;
        filled += n;
    }
    prefix.resize(filled);
    if (framed) {
        boost::system::error_code ignored;
        base::logf("[Server] {} frames its stream (vision)", next_layer().remote_endpoint(ignored).address().to_string());
    }
    co_return base::Status{};
}

asio::awaitable<base::Result<std::size_t>> FramedStream::readRaw(std::span<std::uint8_t> room) {
    if (!prefix.empty()) {
        const std::size_t n = std::min(room.size(), prefix.size());
        std::copy_n(prefix.begin(), n, room.begin());
        prefix.erase(prefix.begin(), prefix.begin() + static_cast<std::ptrdiff_t>(n));
        co_return n;
    }
    auto [ec, n] = co_await tls.async_read_some(asio::buffer(room.data(), room.size()), kAsTuple);
    if (ec) co_return base::Error(ec.message(), ec);
    co_return n;
}

asio::awaitable<FramedStream::Outcome> FramedStream::readSome(std::span<std::uint8_t> room) {
    // Not one conditional expression with an await in each arm: GCC 12 destroys such a result twice.
    base::Result<std::size_t> read = std::size_t{0};
    if (framed) read = co_await input.read(room);
    else read = co_await readRaw(room);
    if (!read) {
        // A framing fault (it carries no system code) leaves the stream out of step: nothing
        // more can be read from it, so the whole connection ends, not just the upward way.
        if (!read.error().code()) {
            boost::system::error_code ignored;
            base::logf("[Server] {} broke its vision framing: {}",
                       next_layer().remote_endpoint(ignored).address().to_string(), read.error());
            next_layer().close(ignored);
        }
        co_return Outcome{toErrorCode(read.error()), 0};
    }
    co_return Outcome{{}, *read};
}

asio::awaitable<FramedStream::Outcome> FramedStream::writeFrame(std::size_t dataSize) {
    auto [ec, written] = co_await asio::async_write(tls, asio::buffer(frame), kAsTuple);
    co_return Outcome{ec, ec ? 0 : dataSize};
}

}  // namespace fernway::server
