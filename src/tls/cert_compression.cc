/*
 * Expands a compressed certificate with zlib, Brotli or zstd into a buffer sized beforehand from
 * the announced length. decompressCertificate checks that length, allocates, and picks a helper by
 * algorithm number; a helper returns true only if decoding succeeded and filled the buffer
 * exactly. Every failure is reported as a bad_certificate alert.
 */
#include "tls/cert_compression.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include "tls/alert.h"

namespace fernway::tls {
namespace {

bool inflateExactly(std::span<const uint8_t> in, std::span<uint8_t> out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for the whole stream in one call, so any result but Z_STREAM_END means the
    // input ended early, was corrupt or did not fit.
    const int rc = inflate(&z, Z_FINISH);
    // Input left over after the end of the stream is refused too, as is output shorter than
    // announced.
    const bool ok = rc == Z_STREAM_END && z.avail_in == 0 && z.total_out == out.size();
    inflateEnd(&z);
    return ok;
}

bool brotliExactly(std::span<const uint8_t> in, std::span<uint8_t> out) {
    // Goes in as the capacity of `out` and comes back as the number of bytes produced, which is
    // how a short result is noticed.
    size_t written = out.size();
    return BrotliDecoderDecompress(in.size(), in.data(), &written, out.data()) == BROTLI_DECODER_RESULT_SUCCESS &&
           written == out.size();
}

bool zstdExactly(std::span<const uint8_t> in, std::span<uint8_t> out) {
    const size_t n = ZSTD_decompress(out.data(), out.size(), in.data(), in.size());
    // The same size_t carries either a byte count or an error code, so it has to pass ZSTD_isError
    // before it means a length.
    return !ZSTD_isError(n) && n == out.size();
}

}  // namespace

base::Result<std::vector<uint8_t>> decompressCertificate(uint16_t algorithm, std::span<const uint8_t> data,
                                                         uint32_t uncompressedLength) {
    // The cap itself is allowed: 131072 bytes pass and 131073 do not.
    if (uncompressedLength == 0 || uncompressedLength > kMaxDecompressedCertificate)
        return tlsError(Alert::badCertificate, "compressed certificate announces {} bytes", uncompressedLength);
    // Decoders stop at the end of `out`: a stream that would inflate further fails instead.
    std::vector<uint8_t> out(uncompressedLength);
    bool ok = false;
    switch (algorithm) {
    case cert_compression::zlib: ok = inflateExactly(data, out); break;
    case cert_compression::brotli: ok = brotliExactly(data, out); break;
    case cert_compression::zstd: ok = zstdExactly(data, out); break;
    default: return tlsError(Alert::badCertificate, "unknown certificate compression {}", algorithm);
    }
    if (!ok) return tlsError(Alert::badCertificate, "certificate does not decompress to {} bytes", uncompressedLength);
    return out;
}

}  // namespace fernway::tls
