// The two AEADs of the protocol: ChaCha20-Poly1305 with a 64-bit counter nonce (handshake and
// transport) and XChaCha20-Poly1305 (cookie replies, and the vOD sealing of whole datagrams).
#pragma once

#include <array>
#include <optional>

#include "wireguard/bytes.h"

namespace fernway::wireguard {

inline constexpr std::size_t kTagSize = 16;
using XNonce = std::array<std::uint8_t, 24>;

// Writes ciphertext and tag of `plaintext` (plaintext.size() + kTagSize bytes) to `out`, which may
// be plaintext.data() itself to seal in place.
void sealTo(const Key& key, std::uint64_t counter, ByteView plaintext, ByteView aad, std::uint8_t* out);
// Writes the plaintext of `sealed` (ciphertext and tag) to `out`, sealed.size() - kTagSize bytes,
// which may be sealed.data() itself to open in place; false, and `out` untouched, when the tag fails.
bool openTo(const Key& key, std::uint64_t counter, ByteView sealed, ByteView aad, std::uint8_t* out);

// Appends ciphertext and tag of `plaintext` to `out`.
void seal(const Key& key, std::uint64_t counter, ByteView plaintext, ByteView aad, Bytes& out);
// Writes the plaintext of `sealed` (ciphertext and tag) to `out` (resized); false when the tag fails.
bool open(const Key& key, std::uint64_t counter, ByteView sealed, ByteView aad, Bytes& out);

// As sealTo and openTo, with a 24-byte nonce.
void xsealTo(const Key& key, std::span<const std::uint8_t, 24> nonce, ByteView plaintext, ByteView aad,
             std::uint8_t* out);
bool xopenTo(const Key& key, std::span<const std::uint8_t, 24> nonce, ByteView sealed, ByteView aad, std::uint8_t* out);

void xseal(const Key& key, const XNonce& nonce, ByteView plaintext, ByteView aad, Bytes& out);
bool xopen(const Key& key, const XNonce& nonce, ByteView sealed, ByteView aad, Bytes& out);

}  // namespace fernway::wireguard
