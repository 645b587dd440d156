/*
 * Turns frame headers into bytes and back, and keeps track of where a reader stands in a stream of
 * frames. The caller asks due() how much the current part still lacks, moves at most that many
 * bytes itself and reports them to consumed(), which goes on to the next part once this one is
 * used up. Data and padding never pass through the reader, which holds only a partly read header.
 */
#include "vision/frame.h"

#include <algorithm>

namespace fernway::vision {

std::array<std::uint8_t, kFrameHeaderSize> encodeHeader(const FrameHeader& header) {
    const auto byte = [](unsigned value, int shift) { return static_cast<std::uint8_t>(value >> shift); };
    return {byte(header.chunk, 24),        byte(header.chunk, 16),        byte(header.chunk, 8),
            byte(header.chunk, 0),         byte(header.dataLength, 8),    byte(header.dataLength, 0),
            byte(header.paddingLength, 8), byte(header.paddingLength, 0)};
}

FrameHeader decodeHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes) {
    const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]); };
    // Each byte is widened before its shift: as a promoted int, a first byte of 0x80 or more would
    // be shifted into the sign bit.
    const std::uint32_t chunk = std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 |
                                std::uint32_t{bytes[2]} << 8 | std::uint32_t{bytes[3]};
    return {chunk, u16(4), u16(6)};
}

void appendFrame(std::vector<std::uint8_t>& out, std::uint32_t chunk, std::span<const std::uint8_t> data,
                 std::span<const std::uint8_t> padding) {
    // The casts keep the low 16 bits, so 65536 bytes of data would be stated as 0 and the peer
    // would take them for headers.
    const auto header = encodeHeader(
        {chunk, static_cast<std::uint16_t>(data.size()), static_cast<std::uint16_t>(padding.size())});
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), padding.begin(), padding.end());
}

std::size_t FrameReader::due() const {
    switch (current) {
        case Part::header: return kFrameHeaderSize - headerFilled;
        case Part::data: return dataLeft;
        case Part::padding: return paddingLeft;
    }
    return 0;
}

std::optional<FrameHeader> FrameReader::consumed(std::size_t n) {
    // The counters below are unsigned, so a count beyond due() would wrap them round to a huge
    // remainder.
    n = std::min(n, due());
    switch (current) {
        case Part::header:
            headerFilled += n;
            if (headerFilled < kFrameHeaderSize) return std::nullopt;
            {
                const FrameHeader whole = decodeHeader(header);
                headerFilled = 0;
                dataLeft = whole.dataLength;
                paddingLeft = whole.paddingLength;
                enterNextPart();
                return whole;
            }
        case Part::data: dataLeft -= n; break;
        case Part::padding: paddingLeft -= n; break;
    }
    enterNextPart();
    return std::nullopt;
}

void FrameReader::enterNextPart() {
    // Empty parts are passed over: lengths 0 and 40 lead straight to padding, 0 and 0 to the next
    // header. A part with bytes left is simply chosen again.
    current = dataLeft > 0 ? Part::data : paddingLeft > 0 ? Part::padding : Part::header;
}

}  // namespace fernway::vision
