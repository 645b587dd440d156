// Sealing of whole tunnel datagrams under the key shared with the server, so that nothing of the
// tunnel protocol's message layout shows on the wire: a fresh 24-byte nonce, then the datagram
// under XChaCha20-Poly1305 with its tag, 40 bytes more than the datagram. Stateless apart from the
// key, so one instance serves every sending and receiving thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::vod {

inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kOverhead = kNonceSize + 16;

class Obfuscator {
public:
    using Key = std::array<std::uint8_t, 32>;

    explicit Obfuscator(const Key& sharedKey) : key(sharedKey) {}

    // Fails only when the random source does.
    base::Result<std::vector<std::uint8_t>> Obfuscate(std::span<const std::uint8_t> packet) const;
    // The datagram's payload, or "packet too short" / the AEAD's authentication error.
    base::Result<std::vector<std::uint8_t>> Deobfuscate(std::span<const std::uint8_t> datagram) const;

    // The data path's forms, which allocate nothing. ObfuscateInto writes the datagram to the
    // start of `out` (at least packet.size() + kOverhead bytes, not overlapping `packet`) and
    // returns its length. DeobfuscateInPlace opens `datagram` where it lies and moves the payload
    // to its start, returning the payload's length; on failure the buffer holds garbage.
    base::Result<std::size_t> ObfuscateInto(std::span<const std::uint8_t> packet, std::span<std::uint8_t> out) const;
    base::Result<std::size_t> DeobfuscateInPlace(std::span<std::uint8_t> datagram) const;
    bool IsJunkPacket(std::span<const std::uint8_t> datagram) const { return !Deobfuscate(datagram).ok(); }

private:
    Key key;
};

// The key is standard base64 with padding; a text that is not gives the decoder's error, and one
// that decodes to other than 32 bytes "key must be 32 bytes".
base::Result<Obfuscator> NewObfuscator(std::string_view keyText);

}  // namespace fernway::vod
