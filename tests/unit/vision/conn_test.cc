// The vision connection's writing side, its probe detection as seen through reads and writes,
// and half-close through a real socket pair.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "base/io_errors.h"
#include "run.h"
#include "support/scripted_conn.h"
#include "transport/socket_conn.h"
#include "vision/enhanced_vision_conn.h"

namespace fernway::vision {
namespace {

using test::Bytes;
using test::frameOf;

// The padding bytes themselves are dropped; only their length remains, in the header.
struct Frame {
    FrameHeader header;
    Bytes data;
};

// The frames of a whole written stream; fails the test on a stream that does not end with one.
std::vector<Frame> framesOf(const Bytes& stream) {
    std::vector<Frame> frames;
    std::size_t at = 0;
    // Steps from header to header by the lengths each one states. Three stray bytes after the last
    // frame are too few for a header, so the loop ends with `at` three short of the size and the
    // check below fails.
    while (at + kFrameHeaderSize <= stream.size()) {
        const auto header = decodeHeader(std::span(stream).subspan(at).first<kFrameHeaderSize>());
        at += kFrameHeaderSize;
        frames.push_back({header, Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                        stream.begin() + static_cast<std::ptrdiff_t>(at + header.dataLength))});
        at += header.dataLength + header.paddingLength;
    }
    EXPECT_EQ(at, stream.size());
    return frames;
}

// Reads on it get the pieces in turn and then an end of stream. What is written to it gathers in
// `written`, which other tests here hand to a second connection as its input.
auto scriptedConn(std::deque<Bytes> pieces = {}) {
    return std::make_shared<fernway::test::ScriptedConn>(std::move(pieces), base::Error("EOF", base::endOfStream()));
}

TEST(VisionConnWriting, ASmallWriteIsOneFrameAndChunkNumbersCount) {
    boost::asio::io_context io;
    auto wire = scriptedConn();
    EnhancedVisionConn conn(wire, "default");
    const Bytes first(100, 0x42);
    // Write reports the caller's bytes only, not the header and padding added around them.
    ASSERT_EQ(*test::run(io, conn.Write(first)), 100u);
    auto frames = framesOf(wire->written);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].header.chunk, 0u);
    EXPECT_EQ(frames[0].data, first);
    EXPECT_LT(frames[0].header.paddingLength, 256);
    ASSERT_EQ(*test::run(io, conn.Write(Bytes(5, 1))), 5u);
    // `written` still holds the first frame, so the whole stream is parsed again and the new frame
    // is at index 1.
    frames = framesOf(wire->written);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[1].header.chunk, 1u);
}

// The caller's padding rides in the last frame as far as the peer's probe rule (at most twice the
// data and one byte) allows; the rest goes to the connection below, and all of it is reported.
TEST(VisionConnWriting, PaddingRidesInTheLastFrameAndTheRestGoesBelow) {
    struct Case {
        const char* name;
        std::size_t data, padding;
    };
    // With 10 bytes of data the frame may carry at most 2 * 10 + 1 = 21 bytes of padding, so at
    // least 979 of the 1000 must go below. With 100 bytes the limit is 201 and the 5 fit into the
    // frame. 70000 bytes exceed what a 16-bit length can state, so that write takes several
    // frames.
    for (const auto& c : {Case{"keystroke", 10, 1000}, Case{"small padding", 100, 5}, Case{"long write", 70000, 300}}) {
        SCOPED_TRACE(c.name);
        boost::asio::io_context io;
        auto wire = scriptedConn();
        EnhancedVisionConn conn(wire, "download", Pacing::off);
        const Bytes data(c.data, 0x42);
        // Unlike Write, this returns the padding that was placed, not the size of the data.
        EXPECT_EQ(*test::run(io, conn.WritePadded(data, c.padding)), c.padding);
        const auto frames = framesOf(wire->written);
        ASSERT_FALSE(frames.empty());
        Bytes joined;
        for (const auto& frame : frames) {
            EXPECT_LE(frame.header.paddingLength, 2 * frame.header.dataLength + 1);
            joined.insert(joined.end(), frame.data.begin(), frame.data.end());
        }
        EXPECT_EQ(joined, data);
        // A lower bound and not an equality, as the last frame may hold more padding than its
        // share of what was asked. The next check keeps the part sent below from exceeding the
        // request.
        EXPECT_GE(wire->paddingCarried + frames.back().header.paddingLength, c.padding);
        EXPECT_LE(wire->paddingCarried, c.padding);
    }
    boost::asio::io_context io;
    auto wire = scriptedConn();
    EnhancedVisionConn conn(wire, "download", Pacing::off);
    ASSERT_EQ(*test::run(io, conn.Write(Bytes(10, 1))), 10u);
    EXPECT_EQ(wire->paddingCarried, 0u) << "a plain write asks for no padding below";
}

// Each profile cuts a long write by its own sizes, in turn, within 10 %, and the far side's
// reader gets every byte back through a buffer the relay's size.
TEST(VisionConnWriting, CutsByTheProfileAndReadsBackWhole) {
    for (const char* profile : {"zoom", "video", "rutube", "browser", "download", "vk_video", "yandex_disk", "ZOOM"}) {
        SCOPED_TRACE(profile);
        boost::asio::io_context io;
        auto wire = scriptedConn();
        EnhancedVisionConn writer(wire, profile, Pacing::off);
        Bytes data(300000);
        // 253 does not divide the buffer size of 32768, so a block of that size that is lost or
        // repeated shifts the pattern and shows in the comparison.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 253);
        ASSERT_EQ(*test::run(io, writer.Write(data)), data.size());

        const auto sizes = TrafficModel(profile).sizes();
        const auto frames = framesOf(wire->written);
        // The last frame is left out because it holds whatever remains and may be of any size.
        for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
            const int size = sizes[i % sizes.size()];
            // A size of 1400 allows 1260 to 1540. Near the ends the limits take over: 520 allows
            // 512 to 572, and 65000 stops at 65535, the most the length field can hold.
            const int low = std::max(512, size - size / 10), high = std::clamp(size + size / 10, 512, 65535);
            EXPECT_GE(frames[i].header.dataLength, low) << "frame " << i;
            EXPECT_LE(frames[i].header.dataLength, high) << "frame " << i;
            EXPECT_EQ(frames[i].header.chunk, i);
        }

        EnhancedVisionConn reader(scriptedConn({wire->written}), profile, Pacing::off);
        Bytes got, buffer(32768);
        for (;;) {
            auto read = test::run(io, reader.Read(buffer));
            // Any error ends the loop, a real failure as well as the end of the stream; the
            // comparison below tells them apart, since a failure midway leaves `got` short.
            if (!read) break;
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
        }
        EXPECT_EQ(got, data);
    }
}

// Keystroke-sized writes: without a bound on their padding most of these frames would look like
// probes to the far side, which would cut the connection after the eleventh.
TEST(VisionConnProbing, OwnFramesNeverLookLikeProbes) {
    boost::asio::io_context io;
    auto wire = scriptedConn();
    EnhancedVisionConn writer(wire, "zoom", Pacing::off);
    Bytes sent;
    for (int i = 0; i < 300; ++i) {
        // Sizes go 1, 2, 3 and round again, which leaves room for just 3, 5 or 7 bytes of padding
        // under the probe rule.
        const Bytes keystroke(static_cast<std::size_t>(i % 3 + 1), static_cast<std::uint8_t>(i));
        ASSERT_TRUE(test::run(io, writer.Write(keystroke)).ok());
        sent.insert(sent.end(), keystroke.begin(), keystroke.end());
    }
    for (const auto& frame : framesOf(wire->written))
        EXPECT_FALSE(ProbeDetector::suspicious(frame.header.dataLength, frame.header.paddingLength))
            << frame.header.dataLength << " " << frame.header.paddingLength;

    // The check above judges frames one by one. Reading the same stream through a second
    // connection also covers the count it keeps over all 300 frames.
    EnhancedVisionConn reader(scriptedConn({wire->written}), "zoom", Pacing::off);
    Bytes got, buffer(64);
    for (;;) {
        auto read = test::run(io, reader.Read(buffer));
        if (!read) {
            EXPECT_TRUE(base::isEndOfStream(read.error().code())) << read.error().text();
            break;
        }
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(reader.statistics().errors, 0u);
}

TEST(VisionConnProbing, TheEleventhSuspiciousFrameFailsTheReadAndBlocksWriting) {
    boost::asio::io_context io;
    Bytes stream;
    for (std::uint32_t i = 0; i < 11; ++i) {
        // The frames carry no data, so a single Read has nothing to return early and goes through
        // all eleven. Their chunk numbers run in order, so the failure cannot be one of sequence.
        const auto frame = frameOf(i, {}, 101);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    auto wire = scriptedConn({stream});
    EnhancedVisionConn conn(wire, "zoom", Pacing::off);
    Bytes buffer(64);
    auto read = test::run(io, conn.Read(buffer));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text(), "suspicious pattern detected");
    EXPECT_EQ(conn.statistics().errors, 1u);
    auto written = test::run(io, conn.Write(Bytes(10, 0)));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text(), "connection blocked due to suspicious activity");
    // A blocked write must leave nothing on the wire, not even a header.
    EXPECT_TRUE(wire->written.empty());
}

TEST(VisionConnHalfClose, PassesThroughBothWays) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    boost::asio::ip::tcp::socket near(io), far(io);
    // Connecting before accepting works on one thread because the kernel completes the handshake
    // from the listen backlog.
    near.connect(acceptor.local_endpoint());
    acceptor.accept(far);
    // `near` is moved from here on; the near end is reached through `conn` alone.
    EnhancedVisionConn conn(std::make_shared<transport::SocketConn>(std::move(near)), "zoom", Pacing::off);

    ASSERT_TRUE(test::run(io, conn.Write(test::bytesOf("up"))).ok());
    ASSERT_TRUE(test::run(io, conn.CloseWrite()).ok());
    Bytes upward;
    boost::system::error_code ec;
    Bytes chunk(256);
    // TCP may deliver the frame in parts, so this reads until the stream ends. It ends only if
    // CloseWrite reached the socket below; otherwise the read would wait for ever.
    for (;;) {
        const std::size_t n = far.read_some(boost::asio::buffer(chunk), ec);
        if (ec) break;
        upward.insert(upward.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
    }
    EXPECT_EQ(ec, boost::asio::error::eof);
    // One frame in all: closing the writing side adds none of its own.
    ASSERT_EQ(framesOf(upward).size(), 1u);
    EXPECT_EQ(framesOf(upward)[0].data, test::bytesOf("up"));

    // The far side answers and ends its stream: the answer arrives, then a clean end.
    boost::asio::write(far, boost::asio::buffer(frameOf(0, test::bytesOf("down"), 7)));
    far.shutdown(boost::asio::ip::tcp::socket::shutdown_send);
    Bytes buffer(64);
    auto read = test::run(io, conn.Read(buffer));
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read)), test::bytesOf("down"));
    // The 7 bytes of padding after "down" come before the end of the stream. They have to be taken
    // off first, or the end would count as one inside a frame.
    auto end = test::run(io, conn.Read(buffer));
    ASSERT_FALSE(end.ok());
    EXPECT_TRUE(base::isEndOfStream(end.error().code())) << end.error().text();
}

}  // namespace
}  // namespace fernway::vision
