// AES-256-GCM with a 12-byte nonce, a 16-byte tag and no additional data, on libcrypto.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace fernway::zaduza {

inline constexpr std::size_t kKeySize = 32;
inline constexpr std::size_t kNonceSize = 12;
inline constexpr std::size_t kTagSize = 16;

// The ciphertext followed by the tag.
base::Result<std::vector<std::uint8_t>> sealAesGcm(std::span<const std::uint8_t, kKeySize> key,
                                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                                   std::span<const std::uint8_t> plaintext);

// The plaintext of ciphertext-then-tag, or an error when the tag does not verify.
base::Result<std::vector<std::uint8_t>> openAesGcm(std::span<const std::uint8_t, kKeySize> key,
                                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                                   std::span<const std::uint8_t> sealed);

}  // namespace fernway::zaduza
