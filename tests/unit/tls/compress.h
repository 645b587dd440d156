// Compressors for building CompressedCertificate messages in tests.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <brotli/encode.h>
#include <zlib.h>
#include <zstd.h>

#include "tls/cert_compression.h"

namespace fernway::tls::test {

// An algorithm outside the three cases returns an empty vector.
inline std::vector<uint8_t> compress(uint16_t algorithm, std::span<const uint8_t> in) {
    std::vector<uint8_t> out;
    switch (algorithm) {
    case cert_compression::zlib: {
        // n goes in as the worst-case capacity and comes back as the size written, so the second
        // resize trims the unused tail.
        uLongf n = compressBound(in.size());
        out.resize(n);
        compress2(out.data(), &n, in.data(), in.size(), 9);
        out.resize(n);
        break;
    }
    case cert_compression::brotli: {
        size_t n = BrotliEncoderMaxCompressedSize(in.size());
        out.resize(n);
        BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(), in.data(),
                              &n, out.data());
        out.resize(n);
        break;
    }
    case cert_compression::zstd:
        out.resize(ZSTD_compressBound(in.size()));
        // The inner call finishes before the resize starts, so it still sees the full bound as its
        // capacity.
        out.resize(ZSTD_compress(out.data(), out.size(), in.data(), in.size(), 3));
        break;
    }
    return out;
}

}  // namespace fernway::tls::test
