// Fixed-size byte strings of the protocol and the little-endian integers of its messages.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace fernway::wireguard {

using Key = std::array<std::uint8_t, 32>;
using Hash = std::array<std::uint8_t, 32>;
using Mac = std::array<std::uint8_t, 16>;
using Timestamp = std::array<std::uint8_t, 12>;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Shifting makes the result independent of the host's byte order: 0x01020304 is stored as 04 03 02
// 01. The caller provides four writable bytes.
inline void putLittle32(std::uint8_t* out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void putLittle64(std::uint8_t* out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t little32(const std::uint8_t* in) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}
// Reads from the last byte down, so in[0] ends up lowest. It reverses putLittle64 and needs eight
// readable bytes, with no alignment required.
inline std::uint64_t little64(const std::uint8_t* in) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}

}  // namespace fernway::wireguard
