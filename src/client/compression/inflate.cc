/*
 * Compresses or inflates one buffer whole, through zlib, as a gzip member or a zlib stream.
 * deflateWhole borrows its thread's cached Deflater and finishes in one call into a buffer sized
 * for the worst case. inflateWhole sets up a fresh stream, collects output block by block and
 * succeeds only if the stream ends exactly where the input does.
 */
#include "client/compression/inflate.h"

#include <array>

#include <zlib.h>

namespace fernway::client {
namespace {

// zlib's window bits: 15, plus 16 for a gzip wrapper.
int windowBits(InflateFormat format) { return format == InflateFormat::gzip ? 15 + 16 : 15; }

// One encoder per thread, reset between chunks: setting one up allocates a quarter of a megabyte,
// which per chunk costs more than compressing it.
class Deflater {
public:
    ~Deflater() { end(); }

    // Reuses the encoder when level and bits match the last setup; otherwise, or if the reset
    // fails, it is rebuilt. The stream stays owned by this object, and the next reset discards its
    // state. Null means zlib could not set up; ready is then false, so end has nothing to free.
    z_stream* reset(int level, int bits) {
        if (ready && level == currentLevel && bits == currentBits) {
            if (deflateReset(&stream) == Z_OK) return &stream;
        }
        end();
        stream = z_stream{};
        if (deflateInit2(&stream, level, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) return nullptr;
        ready = true;
        currentLevel = level;
        currentBits = bits;
        return &stream;
    }

private:
    void end() {
        if (ready) deflateEnd(&stream);
        ready = false;
    }

    z_stream stream{};
    bool ready = false;
    int currentLevel = 0, currentBits = 0;
};

}  // namespace

base::Result<std::vector<std::uint8_t>> deflateWhole(std::span<const std::uint8_t> data, int level, InflateFormat format) {
    thread_local Deflater deflater;
    z_stream* stream = deflater.reset(level, windowBits(format));
    if (!stream) return base::errorf("deflate init failed");
    // deflateBound needs the initialised stream, and its bound is what lets a single Z_FINISH call
    // reach Z_STREAM_END.
    std::vector<std::uint8_t> out(deflateBound(stream, static_cast<uLong>(data.size())));
    stream->next_in = const_cast<Bytef*>(data.data());
    stream->avail_in = static_cast<uInt>(data.size());
    stream->next_out = out.data();
    stream->avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(stream, Z_FINISH);
    out.resize(stream->total_out);
    if (rc != Z_STREAM_END) return base::errorf("deflate: {}", rc);
    return out;
}

base::Result<std::vector<std::uint8_t>> inflateWhole(std::span<const std::uint8_t> data, InflateFormat format,
                                                     std::size_t limit) {
    z_stream stream{};
    if (int rc = inflateInit2(&stream, windowBits(format)); rc != Z_OK) return base::errorf("inflate init: {}", rc);
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> block;
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    int rc = Z_OK;
    // The limit is tested between blocks, so out can pass it by up to 16384 bytes before the loop
    // stops. Output of exactly limit bytes may go round again, since inflate may not yet have
    // reported the end.
    while (rc == Z_OK && out.size() <= limit) {
        stream.next_out = block.data();
        stream.avail_out = block.size();
        rc = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), block.data(), block.data() + (block.size() - stream.avail_out));
        // No progress possible: the input ended inside the stream.
        if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) rc = Z_BUF_ERROR;
    }
    const std::string message = stream.msg ? stream.msg : "";
    const auto trailing = stream.avail_in;
    inflateEnd(&stream);
    // Comes before the rc checks: a loop stopped by the limit can leave rc at Z_OK, which they
    // would report as invalid data.
    if (out.size() > limit) return base::errorf("inflated data longer than {} bytes", limit);
    if (rc == Z_BUF_ERROR) return base::errorf("unexpected EOF");
    if (rc != Z_STREAM_END) return base::errorf("{}", message.empty() ? "invalid compressed data" : message);
    if (trailing != 0) return base::errorf("{} bytes after the end of the stream", trailing);
    return out;
}

}  // namespace fernway::client
