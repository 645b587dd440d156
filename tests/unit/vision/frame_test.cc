// The frame on the wire and the reading side: frames however the transport splits them, frames
// longer than the reader's buffer, frames out of turn, and streams that end between or inside frames.
#include <gtest/gtest.h>

#include "base/io_errors.h"
#include "run.h"
#include "support/scripted_conn.h"
#include "vision/enhanced_vision_conn.h"

namespace fernway::vision {
namespace {

using test::Bytes;
using test::bytesOf;
using test::frameOf;

TEST(VisionFrame, HasTheGoldenLayout) {
    // Four bytes of chunk number, two of data length and two of padding length, all big-endian,
    // then the data and the padding. Here that is chunk 1, 3 bytes of "abc" and 2 bytes of
    // padding, 13 in all.
    const Bytes expected{0x00, 0x00, 0x00, 0x01, 0x00, 0x03, 0x00, 0x02, 'a', 'b', 'c', 0xEE, 0xFF};
    Bytes out;
    appendFrame(out, 1, bytesOf("abc"), Bytes{0xEE, 0xFF});
    EXPECT_EQ(out, expected);

    // Every byte differs, so swapped fields or a wrong byte order cannot go unseen.
    const FrameHeader header{0x01020304, 0x0506, 0x0708};
    const auto encoded = encodeHeader(header);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(decodeHeader(encoded), header);
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes pattern(std::size_t size) {
    Bytes out(size);
    // i * 7 alone would repeat every 256 bytes. The slow term i / 251 breaks that, so data shifted
    // by 256 or by a whole 32768-byte buffer no longer matches.
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return out;
}

// Splits `stream` into pieces ending at `cuts`.
std::deque<Bytes> cutAt(const Bytes& stream, std::vector<std::size_t> cuts) {
    std::deque<Bytes> pieces;
    std::size_t from = 0;
    // The end of the stream is added as the last cut, so the tail becomes a piece too. The cuts
    // must be ascending and within the stream: {10, 14} on 16 bytes gives 0 to 10, 10 to 14 and 14
    // to 16.
    cuts.push_back(stream.size());
    for (std::size_t to : cuts) {
        pieces.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(from), stream.begin() + static_cast<std::ptrdiff_t>(to));
        from = to;
    }
    return pieces;
}

// How the stream ends for the reader: cleanly, or with this error.
using End = const char*;
constexpr End kClean = nullptr;
constexpr End kInsideFrame = "unexpected EOF inside a vision frame";

struct ReadCase {
    const char* name;
    std::deque<Bytes> pieces;  // as the transport hands them out, then the end of the stream
    std::size_t buffer;        // the reader's buffer
    std::vector<Bytes> reads;  // what each read returns
    End end;
};

const Bytes kBig = pattern(40000);
// 65535 is the most that the 16-bit length of a frame can state.
const Bytes kLargest = pattern(65535);
// 16 bytes: header in 0 to 7, "hello" in 8 to 12, padding in 13 to 15. The cuts in the cases below
// count on these positions.
const Bytes kHello = frameOf(0, bytesOf("hello"), 3);

std::vector<ReadCase> readCases() {
    // A read returns the data at hand instead of waiting for the whole frame: with cuts at 10 and
    // 14 the first piece holds the header and "he", the second "llo" and one byte of padding. Data
    // that came before a fault is still delivered, and the next read reports the fault. In the
    // unframed answer the first four bytes are 0, 0, 'h', 'e', which read as chunk 0x6865 = 26725.
    return {
        {"whole frame in one piece", {kHello}, 64, {bytesOf("hello")}, kClean},
        {"header split across reads", cutAt(kHello, {3}), 64, {bytesOf("hello")}, kClean},
        {"frame split inside data and padding", cutAt(kHello, {10, 14}), 64, {bytesOf("he"), bytesOf("llo")}, kClean},
        {"frame bigger than the read buffer", {frameOf(0, kBig, 0)}, 32768,
         {Bytes(kBig.begin(), kBig.begin() + 32768), Bytes(kBig.begin() + 32768, kBig.end())}, kClean},
        {"largest frame, relay-sized buffer", {frameOf(0, kLargest, 200)}, 32768,
         {Bytes(kLargest.begin(), kLargest.begin() + 32768), Bytes(kLargest.begin() + 32768, kLargest.end())}, kClean},
        {"reads never cross frames", {concat({frameOf(0, bytesOf("abcdef"), 0), frameOf(1, bytesOf("gh"), 4)})}, 4,
         {bytesOf("abcd"), bytesOf("ef"), bytesOf("gh")}, kClean},
        {"zero-length data with padding", {concat({frameOf(0, {}, 50), frameOf(1, bytesOf("ok"), 0)})}, 64,
         {bytesOf("ok")}, kClean},
        {"header only frames", {concat({frameOf(0, {}, 0), frameOf(1, {}, 0)})}, 64, {}, kClean},
        {"short header", {Bytes{0, 0, 0}}, 64, {}, kInsideFrame},
        {"end inside data", {Bytes(kHello.begin(), kHello.begin() + 11)}, 64, {bytesOf("hel")}, kInsideFrame},
        {"end inside padding", {Bytes(kHello.begin(), kHello.end() - 1)}, 64, {bytesOf("hello")}, kInsideFrame},
        {"a frame out of sequence", {concat({kHello, frameOf(2, bytesOf("late"), 0)})}, 64, {bytesOf("hello")},
         "vision frame out of sequence: chunk 2 where 1 was due"},
        {"an unframed answer", {concat({Bytes{0, 0}, bytesOf("hello world")})}, 64, {},
         "vision frame out of sequence: chunk 26725 where 0 was due"},
    };
}

TEST(VisionFrameReading, TakesTheFramingOffInEveryCase) {
    for (auto& c : readCases()) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        auto scripted = std::make_shared<fernway::test::ScriptedConn>(c.pieces, base::Error("EOF", base::endOfStream()));
        EnhancedVisionConn conn(scripted, "zoom", Pacing::off);
        Bytes buffer(c.buffer);
        for (const auto& expected : c.reads) {
            auto read = test::run(io, conn.Read(buffer));
            ASSERT_TRUE(read.ok()) << read.error().text();
            EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read)), expected);
        }
        // One read past the expected ones shows both that no data is left over and how the stream
        // ended.
        auto last = test::run(io, conn.Read(buffer));
        ASSERT_FALSE(last.ok());
        if (c.end == kClean) {
            EXPECT_TRUE(base::isEndOfStream(last.error().code())) << last.error().text();
        } else {
            // A stream cut inside a frame must not pass for a normal end, or the caller would take
            // truncated data for complete.
            EXPECT_FALSE(base::isEndOfStream(last.error().code()));
            EXPECT_EQ(last.error().text(), c.end);
        }
    }
}

TEST(VisionFrameReading, WaitingForDataTakesHeadersAndPaddingOff) {
    boost::asio::io_context io;
    // 52 bytes in all. Waiting has to take off the empty first frame (8 + 30) and the second
    // header (8), which makes 46 and leaves 4 of data and 2 of padding.
    const Bytes stream = concat({frameOf(0, {}, 30), frameOf(1, bytesOf("data"), 2)});
    auto scripted = std::make_shared<fernway::test::ScriptedConn>(std::deque<Bytes>{stream}, base::Error("EOF", base::endOfStream()));
    EnhancedVisionConn conn(scripted, "zoom", Pacing::off);
    ASSERT_TRUE(test::run(io, conn.WaitReadable()).ok());
    // Only the data and the last frame's padding are left on the wire.
    EXPECT_EQ(scripted->pieces.front().size(), 6u);
    Bytes buffer(16);
    // The header is already gone from the wire, so Read has to go on from what WaitReadable
    // learned; reading a header anew would take "data" for one.
    auto read = test::run(io, conn.Read(buffer));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read)), bytesOf("data"));
}

}  // namespace
}  // namespace fernway::vision
