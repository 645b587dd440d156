// The tunnel's TLS stream, with vision frames inside it when the client frames its opening. The
// session reads and writes it as it would the TLS stream alone: reads take the framing off, and
// each write goes out as one frame of its own (no padding; longer writes are cut at the largest
// frame), chunk numbers counting from 0. Whether the client frames is decided once, from the
// first bytes (vision/framed_opening.h gives the rule), and those bytes are then read again.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "base/error.h"
#include "crypto/uuid.h"
#include "replayed_socket.h"
#include "vision/frame.h"
#include "vision/framed_input.h"

namespace fernway::server {

class FramedStream {
public:
    using TlsStream = boost::asio::ssl::stream<ReplayedSocket>;
    using executor_type = TlsStream::executor_type;
    using Outcome = std::pair<boost::system::error_code, std::size_t>;

    // `readAlready`: what was read from the socket before TLS began, which TLS reads first.
    FramedStream(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& context,
                 std::vector<std::uint8_t> readAlready = {});

    executor_type get_executor() { return tls.get_executor(); }
    // The TCP connection beneath, so that deadlines and closes reach the socket.
    boost::asio::ip::tcp::socket& next_layer() { return tls.next_layer().socket(); }
    SSL* native_handle() { return tls.native_handle(); }

    template <class Token>
    auto async_handshake(boost::asio::ssl::stream_base::handshake_type type, Token&& token) {
        return tls.async_handshake(type, std::forward<Token>(token));
    }
    template <class Token>
    auto async_shutdown(Token&& token) {
        return tls.async_shutdown(std::forward<Token>(token));
    }

    // Reads the first bytes of the opening and decides whether they are framed, within `limit`.
    // Fails only for an opening that reads both ways; a stream that ends or stalls first, or
    // bytes that are no opening either way, are left to the opening's parser as plain.
    boost::asio::awaitable<base::Status> detectFraming(const std::vector<crypto::UUID>& users,
                                                       std::chrono::steady_clock::duration limit);
    bool isFramed() const { return framed; }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                if (!framed && prefix.empty()) return tls.async_read_some(into, std::move(handler));
                const boost::asio::mutable_buffer first = *boost::asio::buffer_sequence_begin(into);
                complete(readSome({static_cast<std::uint8_t*>(first.data()), first.size()}), std::move(handler));
            },
            token, buffers);
    }

    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& from) {
                if (!framed) return tls.async_write_some(from, std::move(handler));
                // Copied at once: the caller's buffer sequence need not outlive this call.
                const std::size_t size = std::min(boost::asio::buffer_size(from), vision::kMaxFrameData);
                const auto header = vision::encodeHeader({chunk++, static_cast<std::uint16_t>(size), 0});
                frame.assign(header.begin(), header.end());
                frame.resize(header.size() + size);
                boost::asio::buffer_copy(boost::asio::buffer(frame.data() + header.size(), size), from);
                complete(writeFrame(size), std::move(handler));
            },
            token, buffers);
    }

private:
    template <class Handler>
    void complete(boost::asio::awaitable<Outcome> operation, Handler handler) {
        boost::asio::co_spawn(get_executor(), std::move(operation),
                              [done = std::move(handler)](std::exception_ptr, Outcome outcome) mutable {
                                  std::move(done)(outcome.first, outcome.second);
                              });
    }
    // The bytes of the stream with the framing still on: what detection read first, then TLS.
    boost::asio::awaitable<base::Result<std::size_t>> readRaw(std::span<std::uint8_t> room);
    boost::asio::awaitable<Outcome> readSome(std::span<std::uint8_t> room);
    boost::asio::awaitable<Outcome> writeFrame(std::size_t dataSize);

    TlsStream tls;
    bool framed = false;
    std::vector<std::uint8_t> prefix;  // read by detection, not yet handed on
    vision::FramedInput input;         // only the upward copy reads
    std::uint32_t chunk = 0;           // only the downward copy writes
    std::vector<std::uint8_t> frame;
};

}  // namespace fernway::server
