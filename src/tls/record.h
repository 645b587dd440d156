// TLS record framing: content types, size limits and the 5-byte header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace fernway::tls {

enum class ContentType : uint8_t { changeCipherSpec = 20, alert = 21, handshake = 22, applicationData = 23 };

inline constexpr size_t kRecordHeaderLength = 5;
inline constexpr size_t kMaxPlaintext = 1 << 14;
// TLS 1.3 allows 256 bytes of expansion; TLS 1.2 AEAD records need only nonce and tag, but the
// RFC 5246 bound of 2048 is what a peer may legally use.
inline constexpr size_t kMaxCiphertext13 = kMaxPlaintext + 256;
inline constexpr size_t kMaxCiphertext12 = kMaxPlaintext + 2048;

struct RecordHeader {
    ContentType type;
    uint16_t version;
    uint16_t length;
};

// The header at the front of `in`, or nothing when fewer than 5 bytes are there.
inline std::optional<RecordHeader> peekRecordHeader(std::span<const uint8_t> in) {
    if (in.size() < kRecordHeaderLength) return std::nullopt;
    return RecordHeader{static_cast<ContentType>(in[0]), static_cast<uint16_t>(in[1] << 8 | in[2]),
                        static_cast<uint16_t>(in[3] << 8 | in[4])};
}

inline void writeRecordHeader(uint8_t* out, ContentType type, uint16_t version, size_t length) {
    out[0] = static_cast<uint8_t>(type);
    out[1] = static_cast<uint8_t>(version >> 8);
    out[2] = static_cast<uint8_t>(version);
    out[3] = static_cast<uint8_t>(length >> 8);
    out[4] = static_cast<uint8_t>(length);
}

}  // namespace fernway::tls
