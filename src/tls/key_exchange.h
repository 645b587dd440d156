// Ephemeral (EC)DH key shares for the elliptic-curve groups our presets offer (not ffdhe).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "tls/openssl_ptr.h"

namespace fernway::tls {

namespace group {
inline constexpr uint16_t secp256r1 = 0x0017, secp384r1 = 0x0018, secp521r1 = 0x0019, x25519 = 0x001d;
}

// A private key we generated for one group. Move-only: the key stays with one handshake.
class KeyShare {
public:
    static base::Result<KeyShare> generate(uint16_t group);
    // An X25519 share from a known private key, for known-answer tests and recorded traces.
    static base::Result<KeyShare> fromX25519PrivateKey(std::span<const uint8_t> privateKey);

    KeyShare(KeyShare&&) noexcept = default;
    KeyShare& operator=(KeyShare&&) noexcept = default;
    KeyShare(const KeyShare&) = delete;
    KeyShare& operator=(const KeyShare&) = delete;

    uint16_t group() const { return groupId; }
    // Wire form: 32 bytes (X25519) or the uncompressed point 0x04||X||Y.
    std::span<const uint8_t> publicKey() const { return publicKeyBytes; }
    // ECDH with the peer's wire-form public key; rejects malformed points and an all-zero
    // X25519 result. The caller owns (and wipes) the returned secret.
    base::Result<std::vector<uint8_t>> agree(std::span<const uint8_t> peerPublic) const;

private:
    KeyShare(uint16_t group, EvpPkeyPtr key, std::vector<uint8_t> publicKey);

    uint16_t groupId;
    EvpPkeyPtr key;
    std::vector<uint8_t> publicKeyBytes;
};

}  // namespace fernway::tls
