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
#include <utility>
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

    Stream(NextLayer nextLayer, ClientHelloBuilder hello) : next(std::move(nextLayer)), conn(std::move(hello)) {}
    Stream(Stream&&) = default;  // not while an operation is in flight
    ~Stream() {
        if (!in.empty()) pool::Put(std::move(in));
    }

    executor_type get_executor() { return next.get_executor(); }
    NextLayer& next_layer() { return next; }
    const HandshakeInfo& info() const { return conn.info(); }
    const base::Error* lastError() const { return lastFailure ? &*lastFailure : nullptr; }
    ClientConnection& connection() { return conn; }
    // Asks that the next write's last record carry up to `padding` bytes of TLS 1.3 record
    // padding; returns how many it will carry (none before TLS 1.3).
    size_t padNextWrite(size_t padding) {
        pendingPadding = std::min(padding, conn.paddingCapacity());
        return pendingPadding;
    }
    // Whether a read can be answered, at least in part, from what already arrived.
    bool hasBufferedInput() const { return !plain.empty() || inEnd > inStart; }

    template <class Token>
    auto async_handshake(Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(HandshakeOp{{}, *this}, token, next);
    }

    template <class Buffers, class Token>
    auto async_read_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
            ReadOp<Buffers>{{}, *this, buffers}, token, next);
    }

    template <class Buffers, class Token>
    auto async_write_some(const Buffers& buffers, Token&& token) {
        return boost::asio::async_compose<Token, void(boost::system::error_code, size_t)>(
            WriteOp<Buffers>{{}, *this, buffers}, token, next);
    }

    // Sends close_notify. The peer's close_notify is not awaited: a read reports it as eof.
    template <class Token>
    auto async_shutdown(Token&& token) {
        conn.close();
        return boost::asio::async_compose<Token, void(boost::system::error_code)>(FlushOp{{}, *this}, token, next);
    }

private:
    static_assert(pool::kBufferSize >= kRecordHeaderLength + kMaxCiphertext12);
    // One write seals at most this many records of the caller's data.
    static constexpr size_t kRecordsPerWrite = 4;

    static boost::system::error_code protocolError() {
        return boost::system::errc::make_error_code(boost::system::errc::protocol_error);
    }

    boost::system::error_code failWith(const base::Error& e) {
        lastFailure = e;
        return protocolError();
    }

    // Runs the engine on buffered input until it needs more bytes. Returns false on failure.
    bool processInput(boost::system::error_code& ec) {
        while (plain.empty() && inStart < inEnd) {
            auto r = conn.receive(std::span(in.data() + inStart, inEnd - inStart));
            if (!r) {
                ec = failWith(r.error());
                return false;
            }
            if (r->consumed == 0) break;
            inStart += r->consumed;
            plain = r->data;
            if (conn.peerClosed()) break;
        }
        if (inStart == inEnd && plain.empty()) inStart = inEnd = 0;
        return true;
    }

    // Free space at the end of the input buffer, moving a partial record to the front first.
    boost::asio::mutable_buffer inputSpace() {
        // A pooled 32 KiB buffer holds a whole record of the largest size and the start of the next.
        if (in.empty()) in = pool::Get();
        if (inStart > 0 && plain.empty()) {
            std::memmove(in.data(), in.data() + inStart, inEnd - inStart);
            inEnd -= inStart;
            inStart = 0;
        }
        return boost::asio::buffer(in.data() + inEnd, in.size() - inEnd);
    }

    bool takeOutput(std::vector<uint8_t>& out) {
        conn.takeOutput(out);
        return !out.empty();
    }

    struct HandshakeOp : boost::asio::coroutine {
        Stream& s;
        template <class Self>
        void operator()(Self& self, boost::system::error_code ec = {}, size_t n = 0) {
            BOOST_ASIO_CORO_REENTER(*this) {
                if (auto st = s.conn.start(); !st) return self.complete(s.failWith(st.error()));
                for (;;) {
                    if (s.takeOutput(s.handshakeOut)) {
                        BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next, boost::asio::buffer(s.handshakeOut),
                                                                       std::move(self));
                        if (ec) return self.complete(ec);
                    }
                    if (s.conn.error()) return self.complete(s.failWith(*s.conn.error()));
                    if (s.conn.handshakeComplete()) return self.complete({});
                    BOOST_ASIO_CORO_YIELD s.next.async_read_some(s.inputSpace(), std::move(self));
                    if (ec) {
                        s.lastFailure = base::errorf("connection lost during the handshake: {}", ec.message());
                        return self.complete(ec);
                    }
                    s.inEnd += n;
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
                    if (!s.plain.empty()) {
                        n = boost::asio::buffer_copy(buffers, boost::asio::buffer(s.plain.data(), s.plain.size()));
                        s.plain = s.plain.subspan(n);
                        return self.complete({}, n);
                    }
                    if (s.conn.peerClosed()) return self.complete(boost::asio::error::eof, 0);
                    if (s.inEnd == 0) {
                        // Nothing buffered: an idle connection holds no input buffer while it waits.
                        if (!s.in.empty()) pool::Put(std::move(s.in));
                        BOOST_ASIO_CORO_YIELD s.next.async_wait(NextLayer::wait_read, std::move(self));
                        if (ec) return self.complete(ec, 0);
                    }
                    BOOST_ASIO_CORO_YIELD s.next.async_read_some(s.inputSpace(), std::move(self));
                    if (ec) {
                        if (ec == boost::asio::error::eof)
                            s.lastFailure = base::errorf("connection closed without close_notify");
                        return self.complete(ec, 0);
                    }
                    s.inEnd += n;
                }
                // A failed record: send the alert unless a write is using the socket.
                if (!s.writing && s.takeOutput(s.alertOut)) {
                    BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next, boost::asio::buffer(s.alertOut),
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
                    taken = std::min(first.size(), kRecordsPerWrite * s.conn.maxRecordPlaintext());
                    // The padding goes with the piece that ends the caller's data.
                    const size_t padding = taken == first.size() ? std::exchange(s.pendingPadding, 0) : 0;
                    auto st = s.conn.write(std::span(static_cast<const uint8_t*>(first.data()), taken), padding);
                    if (!st) return self.complete(s.failWith(st.error()), 0);
                }
                s.writing = true;
                s.conn.takeOutput(s.writeOut);
                BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next, boost::asio::buffer(s.writeOut), std::move(self));
                s.writeOut.clear();
                s.writing = false;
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
                if (s.takeOutput(s.handshakeOut)) {
                    s.writing = true;  // a failing read must not write its alert meanwhile
                    BOOST_ASIO_CORO_YIELD boost::asio::async_write(s.next, boost::asio::buffer(s.handshakeOut),
                                                                   std::move(self));
                    s.writing = false;
                }
                return self.complete(ec);
            }
        }
    };

    NextLayer next;
    ClientConnection conn;
    std::optional<base::Error> lastFailure;
    pool::Buffer in;
    size_t inStart = 0, inEnd = 0;
    std::span<uint8_t> plain;  // decrypted application data not yet handed out, inside in
    std::vector<uint8_t> writeOut, handshakeOut, alertOut;
    bool writing = false;
    size_t pendingPadding = 0;
};

}  // namespace fernway::tls
