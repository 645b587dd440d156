#include "vision/framed_input.h"

#include <algorithm>
#include <array>

#include "base/io_errors.h"

namespace fernway::vision {
namespace {

// A stream that ends inside a frame did not end cleanly: the end must not pass as a half-close.
base::Error endInsideFrame(const base::Error& error) {
    if (!base::isEndOfStream(error.code())) return error;
    return base::Error("unexpected EOF inside a vision frame");
}

}  // namespace

boost::asio::awaitable<base::Status> FramedInput::skipToData() {
    std::array<std::uint8_t, 1024> discard;
    while (reader.part() != FrameReader::Part::data) {
        const auto room = reader.part() == FrameReader::Part::header
                              ? reader.headerRoom()
                              : std::span(discard).first(std::min(discard.size(), reader.due()));
        auto got = co_await readSome(room);
        if (!got) co_return reader.atBoundary() ? got.error() : endInsideFrame(got.error());
        if (auto header = reader.consumed(*got)) {
            // A number out of turn means the frames are out of step with the stream (or it was
            // never framed): reading on would hand out bytes that are not the peer's data.
            if (header->chunk != nextChunk)
                co_return base::errorf("vision frame out of sequence: chunk {} where {} was due", header->chunk,
                                       nextChunk);
            ++nextChunk;
            if (auto accepted = check(*header); !accepted) co_return accepted;
        }
    }
    co_return base::Status{};
}

boost::asio::awaitable<base::Result<std::size_t>> FramedInput::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) co_return std::size_t{0};
    if (auto ready = co_await skipToData(); !ready) co_return ready.error();
    auto got = co_await readSome(buffer.first(std::min(buffer.size(), reader.due())));
    if (!got) co_return endInsideFrame(got.error());
    reader.consumed(*got);
    co_return *got;
}

}  // namespace fernway::vision
