// The vision frame: an 8-byte header (chunk number u32, data length u16, padding length u16, most
// significant byte first), the data, then padding the reader throws away. FrameReader is the
// reading side without I/O: it says what the next bytes of the stream are, so that a reader can
// put data straight into its caller's buffer and keep the rest of a long frame for the next read.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fernway::vision {

inline constexpr std::size_t kFrameHeaderSize = 8;
// The most data or padding one frame can state.
inline constexpr std::size_t kMaxFrameData = 65535;

struct FrameHeader {
    std::uint32_t chunk = 0;
    std::uint16_t dataLength = 0;
    std::uint16_t paddingLength = 0;

    bool operator==(const FrameHeader&) const = default;
};

std::array<std::uint8_t, kFrameHeaderSize> encodeHeader(const FrameHeader& header);
FrameHeader decodeHeader(std::span<const std::uint8_t, kFrameHeaderSize> bytes);

// Appends one whole frame to `out`; `data` and `padding` must each fit in kMaxFrameData.
void appendFrame(std::vector<std::uint8_t>& out, std::uint32_t chunk, std::span<const std::uint8_t> data,
                 std::span<const std::uint8_t> padding);

class FrameReader {
public:
    enum class Part { header, data, padding };

    Part part() const { return current; }
    // Bytes still due in the current part.
    std::size_t due() const;
    // Where the header's next bytes go while part() is header.
    std::span<std::uint8_t> headerRoom() { return std::span(header).subspan(headerFilled); }
    // `n` (at most due()) bytes of the current part have come off the stream: into headerRoom(),
    // into the caller's buffer, or thrown away. Returns the header that these bytes completed.
    std::optional<FrameHeader> consumed(std::size_t n);
    // Between two frames, where the stream may end cleanly.
    bool atBoundary() const { return current == Part::header && headerFilled == 0; }

private:
    void enterNextPart();

    Part current = Part::header;
    std::array<std::uint8_t, kFrameHeaderSize> header{};
    std::size_t headerFilled = 0;
    std::size_t dataLeft = 0;
    std::size_t paddingLeft = 0;
};

}  // namespace fernway::vision
