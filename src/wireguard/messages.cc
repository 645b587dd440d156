/*
 * Translates between datagrams and message structs. Parsing checks the type, the three zero bytes
 * and the size first, then a cursor takes the fields in wire order; serializing appends the same
 * fields in the same order. Only the form is judged here: macs, indices and sealed contents are
 * passed on unchecked. Transport messages have no serialize overload, just a header writer, so the
 * sealed packet can be placed behind the header by the caller.
 */
#include "wireguard/messages.h"

#include <algorithm>

namespace fernway::wireguard {
namespace {

enum : std::uint8_t { kInitiation = 1, kResponse = 2, kCookieReply = 3, kTransport = 4 };

// A cursor over a borrowed datagram. It does no bounds checks of its own, so parseMessage must
// settle the size before the first read.
class Reader {
public:
    explicit Reader(ByteView data) : rest(data) {}
    template <std::size_t N>
    void take(std::array<std::uint8_t, N>& out) {
        std::copy_n(rest.begin(), N, out.begin());
        rest = rest.subspan(N);
    }
    std::uint32_t u32() {
        const auto v = little32(rest.data());
        rest = rest.subspan(4);
        return v;
    }
    std::uint64_t u64() {
        const auto v = little64(rest.data());
        rest = rest.subspan(8);
        return v;
    }
    ByteView remaining() const { return rest; }

private:
    ByteView rest;
};

class Writer {
public:
    // The type byte and the three zero bytes that parseMessage insists on.
    explicit Writer(std::uint8_t type) { out = {type, 0, 0, 0}; }
    template <std::size_t N>
    Writer& put(const std::array<std::uint8_t, N>& bytes) {
        out.insert(out.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Writer& u32(std::uint32_t v) {
        // Growing first gives the four bytes a place; the pointer is taken afterwards because
        // resize may move the buffer.
        out.resize(out.size() + 4);
        putLittle32(out.data() + out.size() - 4, v);
        return *this;
    }
    Writer& u64(std::uint64_t v) {
        out.resize(out.size() + 8);
        putLittle64(out.data() + out.size() - 8, v);
        return *this;
    }
    // Moves the buffer out, so this is the last call on a writer.
    Bytes done() { return std::move(out); }

private:
    Bytes out;
};

}  // namespace

std::optional<Message> parseMessage(ByteView datagram) {
    // The size test comes first, since the following tests read bytes 1 to 3.
    if (datagram.size() < 4 || datagram[1] != 0 || datagram[2] != 0 || datagram[3] != 0) return std::nullopt;
    Reader r(datagram.subspan(4));
    switch (datagram[0]) {
        case kInitiation: {
            // An exact match, so trailing bytes are refused too. The fields add up to 4 + 4 + 32 +
            // 48 + 28 + 16 + 16 = 148 bytes.
            if (datagram.size() != kInitiationSize) return std::nullopt;
            Initiation m;
            m.sender = r.u32();
            r.take(m.ephemeral);
            r.take(m.encryptedStatic);
            r.take(m.encryptedTimestamp);
            r.take(m.mac1);
            r.take(m.mac2);
            return m;
        }
        case kResponse: {
            if (datagram.size() != kResponseSize) return std::nullopt;
            Response m;
            m.sender = r.u32();
            m.receiver = r.u32();
            r.take(m.ephemeral);
            r.take(m.encryptedNothing);
            r.take(m.mac1);
            r.take(m.mac2);
            return m;
        }
        case kCookieReply: {
            if (datagram.size() != kCookieReplySize) return std::nullopt;
            CookieReply m;
            m.receiver = r.u32();
            r.take(m.nonce);
            r.take(m.encryptedCookie);
            return m;
        }
        case kTransport: {
            // Transport messages vary in length, so only a lower bound applies; it keeps the two
            // reads below inside the datagram.
            if (datagram.size() < kMinTransportSize) return std::nullopt;
            Transport m;
            m.receiver = r.u32();
            m.counter = r.u64();
            // Everything after the counter is the sealed packet. No length field describes it, so
            // the datagram's own size decides where it ends.
            m.sealed = r.remaining();
            return m;
        }
        default: return std::nullopt;
    }
}

// The order of the calls is the wire format and has to match the reads in parseMessage.
Bytes serialize(const Initiation& m) {
    return Writer(kInitiation)
        .u32(m.sender)
        .put(m.ephemeral)
        .put(m.encryptedStatic)
        .put(m.encryptedTimestamp)
        .put(m.mac1)
        .put(m.mac2)
        .done();
}

Bytes serialize(const Response& m) {
    return Writer(kResponse)
        .u32(m.sender)
        .u32(m.receiver)
        .put(m.ephemeral)
        .put(m.encryptedNothing)
        .put(m.mac1)
        .put(m.mac2)
        .done();
}

Bytes serialize(const CookieReply& m) {
    return Writer(kCookieReply).u32(m.receiver).put(m.nonce).put(m.encryptedCookie).done();
}

Bytes transportHeader(std::uint32_t receiver, std::uint64_t counter) {
    Bytes out(kTransportHeaderSize);
    putTransportHeader(out.data(), receiver, counter);
    return out;
}

// Writes 16 bytes at `out`, which the caller must have room for. Receiver 1 and counter 2 give 04
// 00 00 00, then 01 00 00 00, then 02 and seven zeros.
void putTransportHeader(std::uint8_t* out, std::uint32_t receiver, std::uint64_t counter) {
    out[0] = kTransport;
    out[1] = out[2] = out[3] = 0;
    putLittle32(out + 4, receiver);
    putLittle64(out + 8, counter);
}

}  // namespace fernway::wireguard
