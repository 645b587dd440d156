// A Boost.Asio stream that runs our TLS client over any AsyncReadStream + AsyncWriteStream.
// All protocol work happens in ClientConnection; this adapter only moves bytes. Writes are sealed
// straight from the caller's buffer into whole records, reads hand out decrypted records from the
// receive buffer they were decrypted in. Operations complete with an error_code; the engine's own
// text for a failure is in lastError().
//
// One read and one write may be outstanding at a time, as with any Asio stream; the handshake and
// shutdown run alone. A KeyUpdate the peer asks for is answered ahead of the next write, which is
// when RFC 8446 wants it.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/coroutine.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>

#include "pool/buffer_pool.h"
#include "tls/client_connection.h"

namespace fernway::tls {

template <class NextLayer>
class Stream {
public:
    using next_layer_type = NextLayer;
    using executor_type = typename NextLayer::executor_type;

    Stream(NextLayer next, ClientHelloBuilder hello) : next_(std::move(next)), conn_(std::move(hello)) {}
    Stream(Stream&&) = default;  // not while an operation is in flight
    ~Stream() {
        if (!in_.empty()) pool::Put(std::move(in_));
    }

    executor_type get_executor() { return next_.get_executor(); }
    NextLayer& next_layer() { return next_; }
    const HandshakeInfo& info() const { return conn_.info(); }
    const base::Error* lastError() const { return lastError_ ? &*lastError_ : nullptr; }
    ClientConnection& connection() { return conn_; }
    // Whether a read can be answered, at least in part, from what already arrived.
    bool hasBufferedInput() const { return !plain_.empty() || inEnd_ > inStart_; }

    template <class Token>
    auto async_handshake(Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(HandshakeOp{{}, *this}, token, next_);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
            ReadOp<Buffers>{{}, *this, buffers}, token, next_);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
            WriteOp<Buffers>{{}, *this, buffers}, token, next_);
    }

    // Sends close_notify. The peer's close_notify is not awaited: a read reports it as eof.
    template <class Token>
    auto async_shutdown(Token&& token) {
        conn_.close();
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(FlushOp{{}, *this}, token, next_);
    }

private:
    static_assert(pool::kBufferSize >= kRecordHeaderLength + kMaxCiphertext12);
    // One write seals at most this many records of the caller's data.
    static constexpr size_t kRecordsPerWrite = 4;

    static boost::system::error_code protocolError() {
        return boost::system::errc::make_error_code(boost::system::errc::protocol_error);
    }

    boost::system::error_code failWith(const base::Error& e) {
        lastError_ = e;
        return protocolError();
    }

    // Runs the engine on buffered input until it needs more bytes. Returns false on failure.
    bool processInput(boost::system::error_code& ec) {
        while (plain_.empty() && inStart_ < inEnd_) {
            auto r = conn_.receive(std::span(in_.data() + inStart_, inEnd_ - inStart_));
            if (!r) {
                ec = failWith(r.error());
                return false;
            }
            if (r->consumed == 0) break;
            inStart_ += r->consumed;
            plain_ = r->data;
            if (conn_.peerClosed()) break;
        }
        if (inStart_ == inEnd_ && plain_.empty()) inStart_ = inEnd_ = 0;
        return true;
    }

    // Free space at the end of the input buffer, moving a partial record to the front first.
    boost::asio::mutable_buffer inputSpace() {
        // A pooled 32 KiB buffer holds a whole record of the largest size and the start of the next.
        if (in_.empty()) in_ = pool::Get();
        if (inStart_ > 0 && plain_.empty()) {
            std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
            inEnd_ -= inStart_;
            inStart_ = 0;
        }
        return boost::asio::buffer(in_.data() + inEnd_, in_.size() - inEnd_);
    }

    bool takeOutput(std::vector<uint8_t>& out) {
        conn_.takeOutput(out);
        return !out.empty();
    }

    struct HandshakeOp : boost::asio::coroutine {
        Stream& s;
        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, size_t n = 0) {
            BOOST_ASIO_CORO_REENTER(*this) {
                if (auto st = s.conn_.start(); !st) return self.complete(s.failWith(st.error()));
                for (;;) {
                    if (s.takeOutput(s.handshakeOut_)) {
                        BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next_, boost::asio::buffer(s.handshakeOut_),
                                                                       std::move(self));
                        if (ec) return self.complete(ec);
                    }
                    if (s.conn_.error()) return self.complete(s.failWith(*s.conn_.error()));
                    if (s.conn_.handshakeComplete()) return self.complete({});
                    BOOST_ASIO_CORO_YIELD s.next_.async_read_some(s.inputSpace(), std::move(self));
                    if (ec) {
                        s.lastError_ = base::errorf("connection lost during the handshake: {}", ec.message());
                        return self.complete(ec);
                    }
                    s.inEnd_ += n;
                    if (!s.processInput(ec)) continue;  // the alert goes out, then the error completes us
                }
            }
        }
    };

    template <class Buffers>
    struct ReadOp : boost::asio::coroutine {
        Stream& s;
        Buffers buffers;
        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, size_t n = 0) {
            BOOST_ASIO_CORO_REENTER(*this) {
                if (boost::asio::buffer_size(buffers) == 0) return self.complete({}, 0);
                for (;;) {
                    if (!s.processInput(ec)) break;
                    if (!s.plain_.empty()) {
                        n = boost::asio::buffer_copy(buffers, boost::asio::buffer(s.plain_.data(), s.plain_.size()));
                        s.plain_ = s.plain_.subspan(n);
                        return self.complete({}, n);
                    }
                    if (s.conn_.peerClosed()) return self.complete(boost::asio::error::eof, 0);
                    if (s.inEnd_ == 0) {
                        // Nothing buffered: an idle connection holds no input buffer while it waits.
                        if (!s.in_.empty()) pool::Put(std::move(s.in_));
                        BOOST_ASIO_CORO_YIELD s.next_.async_wait(NextLayer::wait_read, std::move(self));
                        if (ec) return self.complete(ec, 0);
                    }
                    BOOST_ASIO_CORO_YIELD s.next_.async_read_some(s.inputSpace(), std::move(self));
                    if (ec) {
                        if (ec == boost::asio::error::eof)
                            s.lastError_ = base::errorf("connection closed without close_notify");
                        return self.complete(ec, 0);
                    }
                    s.inEnd_ += n;
                }
                // A failed record: send the alert unless a write is using the socket.
                if (!s.writing_ && s.takeOutput(s.alertOut_)) {
                    BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next_, boost::asio::buffer(s.alertOut_),
                                                                   std::move(self));
                }
                return self.complete(s.protocolError(), 0);
            }
        }
    };

    template <class Buffers>
    struct WriteOp : boost::asio::coroutine {
        Stream& s;
        Buffers buffers;
        size_t taken = 0;
        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, size_t = 0) {
            BOOST_ASIO_CORO_REENTER(*this) {
                {
                    // Like other Asio streams: the first non-empty buffer, up to a few full records.
                    boost::asio::const_buffer first;
                    for (auto it = boost::asio::buffer_sequence_begin(buffers);
                         it != boost::asio::buffer_sequence_end(buffers) && first.size() == 0; ++it)
                        first = boost::asio::const_buffer(*it);
                    if (first.size() == 0) return self.complete({}, 0);
                    taken = std::min(first.size(), kRecordsPerWrite * s.conn_.maxRecordPlaintext());
                    auto st = s.conn_.write(std::span(static_cast<const uint8_t*>(first.data()), taken));
                    if (!st) return self.complete(s.failWith(st.error()), 0);
                }
                s.writing_ = true;
                s.conn_.takeOutput(s.writeOut_);
                BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next_, boost::asio::buffer(s.writeOut_), std::move(self));
                s.writeOut_.clear();
                s.writing_ = false;
                if (ec) return self.complete(ec, 0);
                return self.complete({}, taken);
            }
        }
    };

    struct FlushOp : boost::asio::coroutine {
        Stream& s;
        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, size_t = 0) {
            BOOST_ASIO_CORO_REENTER(*this) {
                if (s.takeOutput(s.handshakeOut_)) {
                    s.writing_ = true;  // a failing read must not write its alert meanwhile
                    BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next_, boost::asio::buffer(s.handshakeOut_),
                                                                   std::move(self));
                    s.writing_ = false;
                }
                return self.complete(ec);
            }
        }
    };

    NextLayer next_;
    ClientConnection conn_;
    std::optional<base::Error> lastError_;
    pool::Buffer in_;
    size_t inStart_ = 0, inEnd_ = 0;
    std::span<uint8_t> plain_;  // decrypted application data not yet handed out, inside in_
    std::vector<uint8_t> writeOut_, handshakeOut_, alertOut_;
    bool writing_ = false;
};

}  // namespace fernway::tls
