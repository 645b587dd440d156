// The text forms of a server's pinned certificate key: the SHA-256 of the leaf certificate's
// SubjectPublicKeyInfo, written "sha256/<base64>" and read also as plain base64 or hexadecimal.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernway::config {

using KeyPin = std::array<std::uint8_t, 32>;

// Takes an optional "sha256/" prefix, then 64 hexadecimal digits or the base64 of 32 bytes in
// either alphabet, padded or not. Fails with "must be the SHA-256 of the server's public key, ...".
base::Result<KeyPin> ParseKeyPin(std::string_view text);

// "sha256/" and standard padded base64, the form operators compare with other tools' output.
std::string FormatKeyPin(const KeyPin& pin);

}  // namespace fernway::config
