// A server connection in vision framing: writes are cut into chunks sized by a traffic profile,
// each framed with random padding and followed by the profile's pause; reads take the framing
// off and watch the peer's frames for probing. Everything the wrapped connection carries, the
// VLESS headers included, is framed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/wrapped_conn.h"
#include "vision/connection_stats.h"
#include "vision/frame.h"
#include "vision/framed_input.h"
#include "vision/padding_model.h"
#include "vision/probe_detector.h"
#include "vision/traffic_model.h"

namespace fernway::vision {

// Whether writes wait between chunks. Off only to measure or test the framing on its own.
enum class Pacing { on, off };

class EnhancedVisionConn final : public transport::WrappedConn {
public:
    EnhancedVisionConn(std::shared_ptr<transport::Conn> wrapped, const std::string& profile, Pacing pace = Pacing::on);

    // One frame's data at most; a frame longer than `buffer` is finished by the next reads.
    boost::asio::awaitable<base::Result<size_t>> Read(std::span<uint8_t> buffer) override;
    // Takes frame headers and padding off first, so that readable means data is due.
    boost::asio::awaitable<base::Status> WaitReadable() override;
    // All of `data` or an error; frames written before a failure stay on the wire.
    boost::asio::awaitable<base::Result<size_t>> Write(std::span<const uint8_t> data) override;
    // The extra padding rides in the last frame as far as the peer's probe rule lets it; what is
    // left goes to the wrapped connection's own padding.
    boost::asio::awaitable<base::Result<size_t>> WritePadded(std::span<const uint8_t> data, size_t padding) override;

    ConnectionStats::Snapshot statistics() const { return stats.snapshot(); }

private:
    // Both return the extra padding carried.
    boost::asio::awaitable<base::Result<size_t>> writeFramed(std::span<const uint8_t> data, size_t extraPadding);
    boost::asio::awaitable<base::Result<size_t>> writeChunkWithDynamicPadding(std::span<const uint8_t> chunk,
                                                                              size_t extraPadding);
    base::Status onHeader(const FrameHeader& header);

    // The writing side; only the writing task touches it.
    std::uint32_t chunkID = 0;  // the number of the next chunk
    std::vector<std::uint8_t> frame;  // reused for each frame, so that a long write allocates once
    PaddingModel paddingModel;
    TrafficModel trafficModel;
    Pacing pacing;
    // Both sides, each behind its own lock: the reader counts and judges, the writer asks.
    ConnectionStats stats;
    ProbeDetector probeDetector;
    // The reading side; only the reading task touches it, so reads never wait for writes.
    FramedInput input;
};

}  // namespace fernway::vision
