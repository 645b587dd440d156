/*
 * Writes and restores a stream of length-prefixed chunks. appendChunk builds one from a payload
 * and its compressed form. To restore, feedAll calls feed, which gathers bytes in pending, has
 * headerCheck judge the header, then has finishChunk append the original bytes and empty pending
 * for the next chunk. The size of pending tells where in a chunk the decoder stands, and the first
 * error latches failed.
 */
#include "client/compression/chunk_framing.h"

#include <algorithm>

#include "client/compression/inflate.h"

namespace fernway::client {
namespace {

std::size_t lengthAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::size_t>(bytes[at]) << 8 | bytes[at + 1];
}

// Keeps the low 16 bits: 300 becomes 01 2C, while 65536 would become 00 00, hence the length limit
// on callers.
void putLength(std::vector<std::uint8_t>& out, std::size_t length) {
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
}

ChunkKind kindOf(std::span<const std::uint8_t> compressed) {
    if (compressed.size() >= 2 && compressed[0] == 0x1F && compressed[1] == 0x8B) return ChunkKind::gzip;
    if (!compressed.empty() && compressed[0] == 0x78) return ChunkKind::zlib;
    return ChunkKind::plain;
}

}  // namespace

bool isChunkFramingAddon(std::span<const std::uint8_t> addons) { return std::ranges::equal(addons, kChunkFramingAddon); }

void appendChunk(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> original,
                 std::span<const std::uint8_t> compressed) {
    // A tie goes plain, and so do compressed bytes that kindOf does not recognise. With 1000
    // original bytes and a 300-byte gzip member the chunk is 01 03 E8 01 2C and the member, 305
    // bytes in all.
    auto kind = compressed.size() < original.size() ? kindOf(compressed) : ChunkKind::plain;
    const auto payload = kind == ChunkKind::plain ? original : compressed;
    out.push_back(static_cast<std::uint8_t>(kind));
    putLength(out, original.size());
    putLength(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
}

base::Status ChunkDecoder::headerCheck() const {
    const auto kind = pending[0];
    const auto original = lengthAt(pending, 1);
    const auto payload = lengthAt(pending, 3);
    if (kind > static_cast<std::uint8_t>(ChunkKind::zlib)) return base::errorf("unknown chunk kind {}", kind);
    if (original == 0 || payload == 0) return base::errorf("empty chunk");
    if (kind == static_cast<std::uint8_t>(ChunkKind::plain) && payload != original)
        return base::errorf("plain chunk of {} bytes claims {}", payload, original);
    return {};
}

base::Status ChunkDecoder::finishChunk(std::vector<std::uint8_t>& out) {
    const auto kind = static_cast<ChunkKind>(pending[0]);
    const auto original = lengthAt(pending, 1);
    const auto payload = std::span(pending).subspan(kChunkHeaderSize);
    if (kind == ChunkKind::plain) {
        out.insert(out.end(), payload.begin(), payload.end());
    } else {
        // The claimed length is also the inflate limit, so a payload that expands further fails
        // here; the comparison below catches one that falls short.
        auto restored = inflateWhole(payload, kind == ChunkKind::gzip ? InflateFormat::gzip : InflateFormat::zlib, original);
        if (!restored) return base::wrapf(restored.error(), "bad compressed chunk");
        if (restored->size() != original)
            return base::errorf("compressed chunk inflates to {} bytes, not {}", restored->size(), original);
        out.insert(out.end(), restored->begin(), restored->end());
    }
    pending.clear();
    return {};
}

base::Result<std::size_t> ChunkDecoder::feed(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    if (failed) return base::errorf("chunk stream already failed");
    std::size_t taken = 0;
    while (taken < bytes.size()) {
        const std::size_t wanted =
            pending.size() < kChunkHeaderSize ? kChunkHeaderSize - pending.size()
                                              : kChunkHeaderSize + lengthAt(pending, 3) - pending.size();
        const auto take = std::min(wanted, bytes.size() - taken);
        const auto from = bytes.begin() + static_cast<std::ptrdiff_t>(taken);
        pending.insert(pending.end(), from, from + static_cast<std::ptrdiff_t>(take));
        taken += take;
        // For the plain chunk 00 00 03 00 03 "abc" cut after six bytes, the first pass takes five
        // and checks the header, the second wants three, gets one and leaves; the next call wants
        // the other two.
        if (take < wanted) break;
        // headerCheck refuses a zero payload length, so a header alone is exactly five bytes and a
        // finished chunk is longer.
        const bool whole = pending.size() > kChunkHeaderSize;
        auto step = whole ? finishChunk(out) : headerCheck();
        if (!step) {
            failed = true;
            pending.clear();
            return step.error();
        }
        if (whole) break;
    }
    return taken;
}

base::Status ChunkDecoder::feedAll(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    while (!bytes.empty()) {
        auto taken = feed(bytes, out);
        if (!taken) return taken.error();
        bytes = bytes.subspan(*taken);
    }
    return {};
}

}  // namespace fernway::client
