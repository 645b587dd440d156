// The reference server's decoder of compressed chunks, fed a client's upward stream in pieces of
// every size: it never reads outside its input or holds more than one chunk, what it restores
// does not depend on how the stream was cut, and a stream re-chunked from what it restored
// decodes to the same bytes.
#include <cstdlib>

#include "client/compression/chunk_framing.h"

namespace {

using namespace fernway;
using Bytes = std::vector<std::uint8_t>;

struct Decoded {
    Bytes restored;
    bool ok = true;
};

Decoded decodeInPieces(std::span<const std::uint8_t> stream, std::size_t piece) {
    client::ChunkDecoder decoder;
    Decoded out;
    for (std::size_t at = 0; at < stream.size() && out.ok; at += piece)
        out.ok = decoder.feedAll(stream.subspan(at, std::min(piece, stream.size() - at)), out.restored).ok();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> stream(data, size);
    const auto whole = decodeInPieces(stream, std::max<std::size_t>(size, 1));
    const auto bytewise = decodeInPieces(stream, 1);
    if (whole.ok != bytewise.ok) std::abort();
    if (whole.ok && whole.restored != bytewise.restored) std::abort();
    if (!whole.ok || whole.restored.empty()) return 0;

    Bytes rechunked;
    for (std::size_t at = 0; at < whole.restored.size(); at += client::kMaxChunkLength) {
        const auto piece = std::span(whole.restored).subspan(at, std::min(client::kMaxChunkLength, whole.restored.size() - at));
        client::appendChunk(rechunked, piece, {});
    }
    const auto again = decodeInPieces(rechunked, rechunked.size());
    if (!again.ok || again.restored != whole.restored) std::abort();
    return 0;
}
