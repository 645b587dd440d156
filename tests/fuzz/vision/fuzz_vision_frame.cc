// What a vision peer reads from the other side: any bytes, split by the transport in any way and
// read through buffers of any size, give exactly the data of the frames a plain parse of the whole
// stream finds, up to the first frame out of turn; the stream ends cleanly only between frames.
#include <algorithm>
#include <cstdlib>
#include <deque>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "base/io_errors.h"
#include "vision/framed_input.h"

namespace {

using namespace fernway;
using Bytes = std::vector<std::uint8_t>;

// Checks the streaming frame reader against a simple parse of the same bytes. parseWhole walks the
// whole stream at once and fills an Expected; the fuzz entry then serves that stream to a
// FramedInput in small pieces, reads it through a small buffer and compares data, headers and the
// kind of ending. The first two input bytes set the piece and buffer sizes, so the split varies
// with the input.
struct Expected {
    Bytes data;
    std::vector<vision::FrameHeader> headers;
    bool endsBetweenFrames = true;
};

Expected parseWhole(std::span<const std::uint8_t> stream) {
    Expected out;
    while (!stream.empty()) {
        if (stream.size() < vision::kFrameHeaderSize) {
            out.endsBetweenFrames = false;
            break;
        }
        const auto header = vision::decodeHeader(stream.first<vision::kFrameHeaderSize>());
        // Frames are numbered from 0, so the third header must carry chunk 2. A frame out of turn
        // adds neither its header nor its data.
        if (header.chunk != out.headers.size()) {
            out.endsBetweenFrames = false;
            break;
        }
        out.headers.push_back(header);
        stream = stream.subspan(vision::kFrameHeaderSize);
        // A frame cut short still gives the data that arrived: with dataLength 10 and 4 bytes
        // left, 4 are kept.
        const std::size_t data = std::min<std::size_t>(header.dataLength, stream.size());
        out.data.insert(out.data.end(), stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(data));
        // Missing padding also counts as a cut: dataLength 4 and paddingLength 3 need 7 bytes, so
        // with 5 left all data is kept but the ending is not clean.
        const std::size_t whole = std::size_t{header.dataLength} + header.paddingLength;
        if (stream.size() < whole) {
            out.endsBetweenFrames = false;
            break;
        }
        stream = stream.subspan(whole);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    if (size < 2) return 0;
    // Pieces are 1 to 64 bytes and buffers 1 to 40. The added 1 rules out zero sizes, with which
    // no read could make progress.
    const std::size_t piece = input[0] % 64 + 1;
    const std::size_t bufferSize = input[1] % 40 + 1;
    const std::span<const std::uint8_t> stream(input + 2, size - 2);
    const Expected expected = parseWhole(stream);

    std::size_t offset = 0;
    std::vector<vision::FrameHeader> headers;
    vision::FramedInput framed(
        [&](std::span<std::uint8_t> room) -> boost::asio::awaitable<base::Result<std::size_t>> {
            if (offset == stream.size()) co_return base::Error("EOF", base::endOfStream());
            const std::size_t n = std::min({room.size(), piece, stream.size() - offset});
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offset), n, room.begin());
            offset += n;
            co_return n;
        },
        [&](const vision::FrameHeader& header) {
            headers.push_back(header);
            return base::Status{};
        });

    Bytes got;
    std::optional<base::Error> end;
    boost::asio::io_context io;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            Bytes buffer(bufferSize);
            for (;;) {
                auto read = co_await framed.read(buffer);
                if (!read) {
                    end = read.error();
                    co_return;
                }
                // A successful read must move forward; the end arrives as an error, never as zero
                // bytes.
                if (*read == 0 || *read > buffer.size()) std::abort();
                got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*read));
            }
        },
        boost::asio::detached);
    io.run();

    // An empty end means the coroutine stopped without finishing, since run() returns once no work
    // is left.
    if (!end || got != expected.data || headers != expected.headers) std::abort();
    if (base::isEndOfStream(end->code()) != expected.endsBetweenFrames) std::abort();
    return 0;
}
