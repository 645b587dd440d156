// zlib's encoders and decoders over whole buffers: one gzip member or zlib stream in, or out.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace fernway::client {

enum class InflateFormat { gzip, zlib };

base::Result<std::vector<std::uint8_t>> deflateWhole(std::span<const std::uint8_t> data, int level, InflateFormat format);
// Fails when the input is not exactly one whole stream, or inflates to more than `limit` bytes.
base::Result<std::vector<std::uint8_t>> inflateWhole(std::span<const std::uint8_t> data, InflateFormat format,
                                                     std::size_t limit);

}  // namespace fernway::client
