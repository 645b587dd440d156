// What traffic obfuscation does to the flow: the pause before a connection, chunked writes with
// pauses between them, and sizes rounded up to 16.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "client/obfuscation/traffic_obfuscation.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using Bytes = std::vector<std::uint8_t>;

// Byte i holds i * 7 + 1 modulo 256, so the data starts 1, 8, 15. As 7 is odd, no value comes back
// within 256 bytes, and the tests here use at most 200. A piece cut from the wrong offset
// therefore cannot compare equal to the expected one.
Bytes counting(std::size_t size) {
    Bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return data;
}

TEST(TrafficObfuscation, TimingDelayPausesOnlyInTimingModes) {
    const struct {
        const char* name;
        bool enable;
        const char* mode;
        std::optional<std::pair<milliseconds, milliseconds>> range;
        std::optional<milliseconds> atLeast;  // the pause, when there is one
    } cases[] = {
        {"disabled", false, "timing", std::nullopt, std::nullopt},
        {"mode padding", true, "padding", std::nullopt, std::nullopt},
        {"mode shaping", true, "shaping", std::nullopt, std::nullopt},
        {"mode timing", true, "timing", std::nullopt, milliseconds(5)},
        {"mode all", true, "all", std::nullopt, milliseconds(5)},
        {"range 20-30 ms", true, "timing", std::pair{milliseconds(20), milliseconds(30)}, milliseconds(20)},
        {"empty range", true, "timing", std::pair{milliseconds(10), milliseconds(10)}, std::nullopt},
    };
    for (const auto& c : cases) {
        TrafficObfuscation obfuscation;
        if (c.enable) obfuscation.Enable();
        ASSERT_TRUE(obfuscation.SetMode(c.mode).ok());
        // Cases without a range run on the object's own default, so the two of them that expect a
        // pause need that default to start at 5 ms or more.
        if (c.range) {
            ASSERT_TRUE(obfuscation.SetTimingRange(c.range->first, c.range->second).ok());
        }

        asio::io_context io;
        bool done = false;
        // Taken before the coroutine is spawned, so that the measured time covers the whole pause.
        // A steady clock is not moved by changes to the system time.
        const auto start = std::chrono::steady_clock::now();
        asio::co_spawn(io, obfuscation.AddTimingDelay(), [&](std::exception_ptr) { done = true; });
        // Everything that does not wait for a timer runs here.
        io.poll();
        // poll() never waits, so being done at this point means no timer was awaited. The 10-10 ms
        // range has to finish here just as the disabled case does.
        EXPECT_EQ(done, !c.atLeast.has_value()) << c.name;
        // Blocks until the pending timer has fired. Where there was no pause, poll() has already
        // run out of work and stopped the context, so this returns at once.
        io.run();
        EXPECT_TRUE(done) << c.name;
        if (c.atLeast) {
            // Only the lower bound is checked, because a busy machine can stretch a pause but not
            // shorten it.
            EXPECT_GE(std::chrono::steady_clock::now() - start, *c.atLeast) << c.name;
        }
    }
}

// Records every write and answers as told.
struct RecordingWriter {
    std::vector<Bytes> pieces;
    // The default accepts a piece of whatever length, since the smaller of the two sizes is then
    // the piece's own.
    std::size_t takesAtMost = SIZE_MAX;
    std::size_t failsOnCall = 0;  // 1-based; 0 for never

    // The callable keeps a pointer to this writer, which must stay alive and in place until the
    // last write is done. The lambda is itself a coroutine that reads its capture when resumed, so
    // the callable must outlive each awaitable it returns.
    ShapedWrite write() {
        return [this](std::span<const std::uint8_t> piece) -> asio::awaitable<base::Result<std::size_t>> {
            // The bytes are copied before the answer is chosen, so a write that fails is recorded
            // too. That is why the case failing on call 2 still expects two pieces.
            pieces.emplace_back(piece.begin(), piece.end());
            // The size already includes this call and is at least 1 here, so 0 never matches.
            if (pieces.size() == failsOnCall) co_return base::errorf("broken pipe");
            co_return std::min(piece.size(), takesAtMost);
        };
    }
};

TEST(TrafficObfuscation, ShapeTrafficWritesInPieces) {
    struct Piece {
        std::size_t offset, size;
    };
    // Where 100 bytes meet a writer that takes 40 at a time, the offset moves by what was taken
    // and not by what was offered: 64 bytes at 0, the remaining 60 at 40, the remaining 20 at 80.
    // A writer that takes nothing must end in an error, or the same piece would be offered
    // forever.
    const struct {
        const char* name;
        bool enable;
        const char* mode;
        std::size_t dataSize;
        std::size_t takesAtMost;
        std::size_t failsOnCall;
        std::vector<Piece> pieces;
        // Empty when the write is expected to succeed.
        std::string error;
    } cases[] = {
        {"shaping", true, "shaping", 200, SIZE_MAX, 0, {{0, 64}, {64, 64}, {128, 64}, {192, 8}}, ""},
        {"all", true, "all", 128, SIZE_MAX, 0, {{0, 64}, {64, 64}}, ""},
        {"mode padding writes once", true, "padding", 200, SIZE_MAX, 0, {{0, 200}}, ""},
        {"disabled writes once", false, "shaping", 200, SIZE_MAX, 0, {{0, 200}}, ""},
        {"next piece after what was taken", true, "shaping", 100, 40, 0, {{0, 64}, {40, 60}, {80, 20}}, ""},
        {"error stops at once", true, "shaping", 200, SIZE_MAX, 2, {{0, 64}, {64, 64}}, "broken pipe"},
        {"error of the single write", true, "timing", 200, SIZE_MAX, 1, {{0, 200}}, "broken pipe"},
        {"writer taking nothing", true, "shaping", 200, 0, 0, {{0, 64}}, "short write"},
    };
    for (const auto& c : cases) {
        TrafficObfuscation obfuscation;
        if (c.enable) obfuscation.Enable();
        ASSERT_TRUE(obfuscation.SetMode(c.mode).ok());
        // The cases share one chunk size: 200 bytes make three pieces of 64 and a last one of 8,
        // while 128 bytes end exactly on a boundary and must not add an empty piece.
        ASSERT_TRUE(obfuscation.SetChunkSize(64).ok());
        const auto data = counting(c.dataSize);
        RecordingWriter writer;
        writer.takesAtMost = c.takesAtMost;
        writer.failsOnCall = c.failsOnCall;

        asio::io_context io;
        // Stays empty if the coroutine never completes, which keeps a hang apart from a returned
        // error.
        std::optional<base::Status> result;
        asio::co_spawn(io, obfuscation.ShapeTraffic(data, writer.write()),
                       [&](std::exception_ptr, base::Status status) { result = std::move(status); });
        io.run();

        ASSERT_TRUE(result.has_value()) << c.name;
        if (c.error.empty()) {
            EXPECT_TRUE(result->ok()) << c.name;
        } else {
            ASSERT_FALSE(result->ok()) << c.name;
            EXPECT_EQ(result->error().text(), c.error) << c.name;
        }
        // Has to stop the test on a mismatch, since the loop below indexes the recorded pieces by
        // the expected count.
        ASSERT_EQ(writer.pieces.size(), c.pieces.size()) << c.name;
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const auto from = data.begin() + static_cast<std::ptrdiff_t>(c.pieces[i].offset);
            EXPECT_EQ(writer.pieces[i], Bytes(from, from + static_cast<std::ptrdiff_t>(c.pieces[i].size)))
                << c.name << ", piece " << i;
        }
    }
}

TEST(TrafficObfuscation, NormalizeTrafficRoundsUpTo16) {
    const struct {
        std::size_t size, normalized;
    } cases[] = {{0, 0}, {1, 16}, {15, 16}, {16, 16}, {17, 32}, {32, 32}};
    for (const auto& c : cases) {
        const auto data = counting(c.size);
        const auto normalized = TrafficObfuscation::NormalizeTraffic(data);
        // std::equal below reads data.size() bytes from the result without knowing its end, so a
        // result of the wrong size must stop the test first.
        ASSERT_EQ(normalized.size(), c.normalized) << c.size;
        EXPECT_TRUE(std::equal(data.begin(), data.end(), normalized.begin())) << c.size;
    }
    // The filler is random, not zeros (15 zero bytes by chance: 2^-120).
    const auto normalized = TrafficObfuscation::NormalizeTraffic(counting(17));
    // 17 bytes grow to 32, which leaves 15 bytes of filler from index 17 on.
    EXPECT_TRUE(std::any_of(normalized.begin() + 17, normalized.end(), [](std::uint8_t b) { return b != 0; }));
}

}  // namespace
}  // namespace fernway::client
