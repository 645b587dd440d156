#include "vision/enhanced_vision_conn.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "vision/random.h"

namespace fernway::vision {

namespace asio = boost::asio;

EnhancedVisionConn::EnhancedVisionConn(std::shared_ptr<transport::Conn> wrapped, const std::string& profile,
                                       Pacing pace)
    : WrappedConn(std::move(wrapped)),
      trafficModel(profile),
      pacing(pace),
      input([this](std::span<uint8_t> room) { return conn->Read(room); },
            [this](const FrameHeader& header) { return onHeader(header); }) {}

base::Status EnhancedVisionConn::onHeader(const FrameHeader& header) {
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

asio::awaitable<base::Status> EnhancedVisionConn::writeChunkWithDynamicPadding(std::span<const uint8_t> chunk) {
    const int size = paddingModel.GeneratePaddingSize();
    // Never more than twice the data: the peer's probe detector takes a frame with more for a
    // probe, and a run of small writes (keystrokes) would otherwise cut the connection.
    const int most = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(size), 2 * chunk.size() + 1));
    auto padding = randomPaddingLength(0, most);
    if (!padding) co_return padding.error();
    const auto header = encodeHeader(
        {chunkID, static_cast<std::uint16_t>(chunk.size()), static_cast<std::uint16_t>(*padding)});
    // One write per frame, so that each frame leaves as one record of its own size.
    frame.assign(header.begin(), header.end());
    frame.insert(frame.end(), chunk.begin(), chunk.end());
    frame.resize(frame.size() + *padding);
    if (auto filled = fillRandom(std::span(frame).last(*padding)); !filled) co_return filled;
    if (auto written = co_await conn->Write(frame); !written) co_return written.error();
    paddingModel.RecordPadding(size);
    ++chunkID;
    co_return base::Status{};
}

asio::awaitable<base::Result<size_t>> EnhancedVisionConn::Write(std::span<const uint8_t> data) {
    if (probeDetector.IsBlocked()) co_return base::errorf("connection blocked due to suspicious activity");
    for (auto rest = data; !rest.empty();) {
        const auto size = std::min({static_cast<std::size_t>(trafficModel.GetNextChunkSize()), rest.size(), kMaxFrameData});
        if (auto written = co_await writeChunkWithDynamicPadding(rest.first(size)); !written) co_return written.error();
        rest = rest.subspan(size);
        if (pacing == Pacing::off) continue;
        if (const auto pause = trafficModel.GetNextInterval(); pause.count() > 0) {
            asio::steady_timer timer(co_await asio::this_coro::executor, pause);
            co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    }
    stats.RecordSent(data.size());
    co_return data.size();
}

}  // namespace fernway::vision
