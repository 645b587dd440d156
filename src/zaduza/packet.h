// The ZAduza packet: a random salt, the masked length of the rest, a random nonce, then the
// request header sealed with AES-256-GCM under SHA-256(identifier text || salt).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "zaduza/aes_gcm.h"
#include "zaduza/request.h"

namespace fernway::zaduza {

inline constexpr std::size_t kSaltSize = 32;
// The salt and the masked length: what a reader needs before it knows the packet's size.
inline constexpr std::size_t kPrefixSize = kSaltSize + 2;
inline constexpr std::size_t kMinSealedLength = kNonceSize + kMinHeaderSize + kTagSize;
inline constexpr std::size_t kMaxSealedLength = kNonceSize + kMaxHeaderSize + kTagSize;
inline constexpr std::size_t kMaxPacketSize = kPrefixSize + kMaxSealedLength;

using Salt = std::array<std::uint8_t, kSaltSize>;
using Key = std::array<std::uint8_t, kKeySize>;

base::Result<Salt> GenerateSalt();

// The AES-256 key for the user whose identifier's canonical text is `identifier`.
Key DeriveKey(std::string_view identifier, std::span<const std::uint8_t, kSaltSize> salt);

// Masks a length with the first two bytes of SHA-256(salt); masking twice gives it back.
std::uint16_t ObfuscateLength(std::uint16_t length, std::span<const std::uint8_t, kSaltSize> salt);

// The whole packet for `request`, with a new salt and nonce.
base::Result<std::vector<std::uint8_t>> EncryptRequest(std::string_view identifier, const Request& request);

// The number of bytes that follow the prefix, from the masked length in it.
std::size_t SealedLength(std::span<const std::uint8_t, kPrefixSize> prefix);

// The request in `packet` (the prefix and exactly SealedLength bytes after it), when it was
// sealed for `identifier`; an error when the tag does not verify or the header is malformed.
base::Result<Request> DecryptRequest(std::string_view identifier, std::span<const std::uint8_t> packet);

}  // namespace fernway::zaduza
