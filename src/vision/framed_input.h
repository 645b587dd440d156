// The read side of a framed stream over any byte source: the tunnel client's connection and the
// reference server's stream share it. Data goes straight into the caller's buffer, never more
// than the current frame holds, and the rest of a frame longer than that buffer stays for the
// next read. Only one read may be outstanding at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "vision/frame.h"

namespace fernway::vision {

class FramedInput {
public:
    // Some bytes of the framed stream into the span; end of stream is an error with base::endOfStream().
    using ReadSome = std::function<boost::asio::awaitable<base::Result<std::size_t>>(std::span<std::uint8_t>)>;
    // Told each header as it arrives; an error refuses the frame and fails the read.
    using OnHeader = std::function<base::Status(const FrameHeader&)>;

    FramedInput(ReadSome source, OnHeader onHeader) : readSome(std::move(source)), check(std::move(onHeader)) {}

    // Takes headers and padding off the stream until data is due. Chunk numbers must count up
    // from 0. The stream may end cleanly only between frames: the end inside one is an error of
    // its own.
    boost::asio::awaitable<base::Status> skipToData();
    // Some data into `buffer` (nothing when it is empty).
    boost::asio::awaitable<base::Result<std::size_t>> read(std::span<std::uint8_t> buffer);

private:
    FrameReader reader;
    std::uint32_t nextChunk = 0;
    ReadSome readSome;
    OnHeader check;
};

}  // namespace fernway::vision
