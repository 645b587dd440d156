// Decoding of the server's 32-byte public key from its text form.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::crypto {

using PublicKey = std::array<std::uint8_t, 32>;

// URL-safe base64 without padding; line breaks are skipped and "=" is refused.
base::Result<PublicKey> PublicKeyFromBase64(std::string_view text);

// The decoder under PublicKeyFromBase64, for any length: fails with
// "illegal base64 data at input byte N" like the usual strict decoders.
base::Result<std::vector<std::uint8_t>> DecodeRawURLBase64(std::string_view text);
// The form DecodeRawURLBase64 reads: URL-safe base64 without padding.
std::string EncodeRawURLBase64(std::span<const std::uint8_t> bytes);

}  // namespace fernway::crypto
