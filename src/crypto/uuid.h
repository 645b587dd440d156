// The 16-byte user identifier and its text forms.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::crypto {

class UUID {
public:
    using Bytes16 = std::array<std::uint8_t, 16>;

    UUID() = default;
    explicit UUID(const Bytes16& value) : bytes(value) {}

    // The canonical form: 36 characters, lower-case hexadecimal grouped 8-4-4-4-12.
    std::string String() const;
    std::vector<std::uint8_t> Bytes() const;
    // The identifier's bytes with each pair exchanged (0 with 1, 2 with 3, ...).
    std::vector<std::uint8_t> CmdKey() const;
    // Four numbers, number i being bytes 4i..4i+3 read most significant first.
    std::array<std::uint32_t, 4> ToUint32Array() const;

    const Bytes16& raw() const { return bytes; }
    friend bool operator==(const UUID&, const UUID&) = default;

private:
    Bytes16 bytes{};
};

// Accepts the canonical form, the canonical form between two characters (braces), the
// "urn:uuid:" form and 32 bare hexadecimal digits. Failures read "invalid UUID: ...".
base::Result<UUID> ParseUUID(std::string_view text);

}  // namespace fernway::crypto
