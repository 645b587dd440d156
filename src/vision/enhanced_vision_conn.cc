/*
 * Frames outgoing data and unframes incoming data over a wrapped connection. Write and WritePadded
 * share writeFramed, which cuts the data into chunks and sends each as header, data and random
 * padding. Reads go through the framed input, which calls back to fetch raw bytes and to have
 * headers judged. The probe detector links the directions: what the reader finds makes later
 * writes fail.
 */
#include "vision/enhanced_vision_conn.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vision/random.h"

namespace fernway::vision {

namespace asio = boost::asio;

// The input's callbacks capture this, so the object must stay at one address for as long as the
// input is used.
EnhancedVisionConn::EnhancedVisionConn(std::shared_ptr<transport::Conn> wrapped, const std::string& profile,
                                       Pacing pace)
    : WrappedConn(std::move(wrapped)),
      trafficModel(profile),
      pacing(pace),
      input([this](std::span<uint8_t> room) { return conn->Read(room); },
            [this](const FrameHeader& header) { return onHeader(header); }) {}

base::Status EnhancedVisionConn::onHeader(const FrameHeader& header) {
    // A header judged suspicious counts as an error and not as received data; otherwise only the
    // data length is counted, without the padding.
    if (probeDetector.AnalyzeChunk(header.dataLength, header.paddingLength)) {
        stats.RecordError();
        return base::errorf("suspicious pattern detected");
    }
    stats.RecordReceived(header.dataLength);
    return {};
}

asio::awaitable<base::Result<size_t>> EnhancedVisionConn::Read(std::span<uint8_t> buffer) {
    return input.read(buffer);
}

asio::awaitable<base::Status> EnhancedVisionConn::WaitReadable() {
    if (auto ready = co_await input.skipToData(); !ready) co_return ready;
    co_return co_await conn->WaitReadable();
}

asio::awaitable<base::Result<size_t>> EnhancedVisionConn::writeChunkWithDynamicPadding(std::span<const uint8_t> chunk,
                                                                                       size_t extraPadding) {
    const int size = paddingModel.GeneratePaddingSize();
    // Never more than twice the data: the peer's probe detector takes a frame with more for a
    // probe, and a run of small writes (keystrokes) would otherwise cut the connection.
    const std::size_t most = std::min<std::size_t>(2 * chunk.size() + 1, kMaxFrameData);
    auto padding = randomPaddingLength(0, static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), most)));
    if (!padding) co_return padding.error();
    // For a 10-byte chunk the limit is 21. If 15 bytes of padding were drawn and 50 extra asked
    // for, 6 go in this frame and 44 are passed to the wrapped connection.
    const std::size_t extraHere = std::min(extraPadding, most - static_cast<std::size_t>(*padding));
    const std::size_t framePadding = static_cast<std::size_t>(*padding) + extraHere;
    // Both lengths were capped at kMaxFrameData, the chunk by writeFramed and the padding above,
    // before being narrowed to 16 bits.
    const auto header = encodeHeader(
        {chunkID, static_cast<std::uint16_t>(chunk.size()), static_cast<std::uint16_t>(framePadding)});
    // One write per frame, so that each frame leaves as one record of its own size.
    frame.assign(header.begin(), header.end());
    frame.insert(frame.end(), chunk.begin(), chunk.end());
    frame.resize(frame.size() + framePadding);
    if (auto filled = fillRandom(std::span(frame).last(framePadding)); !filled) co_return filled.error();
    auto below = co_await conn->WritePadded(frame, extraPadding - extraHere);
    if (!below) co_return below.error();
    // The model and the chunk number move on only after a successful write. The model records the
    // size it proposed, not the padding actually sent.
    paddingModel.RecordPadding(size);
    ++chunkID;
    co_return extraHere + *below;
}

asio::awaitable<base::Result<size_t>> EnhancedVisionConn::writeFramed(std::span<const uint8_t> data, size_t extraPadding) {
    if (probeDetector.IsBlocked()) co_return base::errorf("connection blocked due to suspicious activity");
    size_t carried = 0;
    for (std::size_t offset = 0; offset < data.size();) {
        // The smallest limit wins: 3000 bytes with a proposed size of 1400 each time leave as
        // 1400, 1400 and 200. Empty data skips the loop, so no frame is sent and no padding is
        // carried.
        const auto size = std::min(
            {static_cast<std::size_t>(trafficModel.GetNextChunkSize()), data.size() - offset, kMaxFrameData});
        const auto chunk = data.subspan(offset, size);
        offset += size;
        // The caller's padding goes with the frame that ends its data.
        auto written = co_await writeChunkWithDynamicPadding(chunk, offset == data.size() ? extraPadding : 0);
        if (!written) co_return written.error();
        carried += *written;
        if (pacing == Pacing::off) continue;
        // The pause also follows the last chunk, so the caller gets its result only after that
        // wait.
        if (const auto pause = trafficModel.GetNextInterval(); pause.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, pause);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
    // Counted once per call, after all frames went out, so a write that fails midway adds nothing
    // to the sent totals.
    stats.RecordSent(data.size());
    co_return carried;
}

asio::awaitable<base::Result<size_t>> EnhancedVisionConn::Write(std::span<const uint8_t> data) {
    auto written = co_await writeFramed(data, 0);
    if (!written) co_return written.error();
    // writeFramed returns the extra padding carried, not the data written, so the data size is
    // given here instead.
    co_return data.size();
}

asio::awaitable<base::Result<size_t>> EnhancedVisionConn::WritePadded(std::span<const uint8_t> data, size_t padding) {
    return writeFramed(data, padding);
}

}  // namespace fernway::vision
