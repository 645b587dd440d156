// Decompression of a CompressedCertificate (RFC 8879). The announced length is checked against a
// practical cap before anything is allocated, and the output must come to exactly that length,
// so a small message cannot make us inflate an unbounded amount.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace fernway::tls {

namespace cert_compression {
inline constexpr uint16_t zlib = 1, brotli = 2, zstd = 3;
}

// Real chains are a few KiB; the wire format allows up to 2^24 - 1 bytes, far more than needed.
inline constexpr uint32_t kMaxDecompressedCertificate = 1 << 17;

// The decompressed Certificate message body.
base::Result<std::vector<uint8_t>> decompressCertificate(uint16_t algorithm, std::span<const uint8_t> data,
                                                         uint32_t uncompressedLength);

}  // namespace fernway::tls
