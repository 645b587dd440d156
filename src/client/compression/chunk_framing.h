// Compressed chunks on the wire, for servers that undo them.
//
// A server that decodes chunks says so in its VLESS response header: the addons carry
// kChunkFramingAddon (a protobuf field, number 100, length-delimited, holding
// "fernway-chunks/1", so a client that decodes addons as protobuf skips it as unknown). A
// standard server sends no addons, and then nothing is ever compressed. A client that heard the
// announcement on one connection of its session puts the same bytes in the addons of a later
// request; that connection's upward stream is then a sequence of chunks:
//
//   kind (1: 0 plain, 1 gzip member, 2 zlib stream) | original length (2, big endian)
//   | payload length (2, big endian) | payload
//
// A plain chunk's payload is the original bytes; a compressed one must inflate to exactly the
// original length. Lengths are 1 to 65535, so a decoder holds at most one chunk.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace fernway::client {

inline constexpr std::array<std::uint8_t, 19> kChunkFramingAddon = {
    0xA2, 0x06, 0x10, 'f', 'e', 'r', 'n', 'w', 'a', 'y', '-', 'c', 'h', 'u', 'n', 'k', 's', '/', '1'};

bool isChunkFramingAddon(std::span<const std::uint8_t> addons);

// The VLESS response header of a server that decodes chunks: version 0 and the announcement.
inline std::vector<std::uint8_t> announcingResponseHeader() {
    std::vector<std::uint8_t> header{0x00, static_cast<std::uint8_t>(kChunkFramingAddon.size())};
    header.insert(header.end(), kChunkFramingAddon.begin(), kChunkFramingAddon.end());
    return header;
}

enum class ChunkKind : std::uint8_t { plain = 0, gzip = 1, zlib = 2 };

inline constexpr std::size_t kChunkHeaderSize = 5;
inline constexpr std::size_t kMaxChunkLength = 65535;

// Appends one chunk for `original` (at most kMaxChunkLength bytes): `compressed` when it is a
// shorter gzip member or zlib stream of it, else the original as a plain chunk.
void appendChunk(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> original,
                 std::span<const std::uint8_t> compressed);

// The server's side: restores the original bytes from a chunked stream fed in any pieces.
class ChunkDecoder {
public:
    // Takes bytes up to the end of the first chunk they complete, appends that chunk's original
    // bytes to `out` and says how many it took; the caller hands the restored bytes on before
    // feeding the rest, so one chunk at a time is ever held. After a failure the stream cannot be
    // trusted: every later call fails too.
    base::Result<std::size_t> feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // All of `bytes` at once, for callers that hold little (tests, the fuzz target).
    base::Status feedAll(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // Whether a chunk has begun and not ended (a stream ending here was cut short).
    bool midChunk() const { return !pending.empty(); }

private:
    base::Status headerCheck() const;
    base::Status finishChunk(std::vector<std::uint8_t>& out);

    std::vector<std::uint8_t> pending;  // the header and payload read so far of the current chunk
    bool failed = false;
};

}  // namespace fernway::client
