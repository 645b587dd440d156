// Ephemeral key shares for the groups our presets offer (not ffdhe): (EC)DH on the elliptic
// curves, and the hybrid X25519MLKEM768 (draft-ietf-tls-ecdhe-mlkem).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"
#include "crypto/ml_kem.h"
#include "tls/openssl_ptr.h"

namespace fernway::tls {

namespace group {
inline constexpr uint16_t secp256r1 = 0x0017, secp384r1 = 0x0018, secp521r1 = 0x0019, x25519 = 0x001d,
                          x25519MlKem768 = 0x11ec;
}

// X25519MLKEM768's shares put ML-KEM first: the client sends its encapsulation key and its
// X25519 key, the server its ciphertext and its X25519 key.
inline constexpr size_t kX25519KeySize = 32;
inline constexpr size_t kHybridClientShareSize = crypto::mlkem768::kEncapsulationKeySize + kX25519KeySize;
inline constexpr size_t kHybridServerShareSize = crypto::mlkem768::kCiphertextSize + kX25519KeySize;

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
    // Wire form: 32 bytes (X25519), the uncompressed point 0x04||X||Y, or for X25519MLKEM768 the
    // ML-KEM-768 encapsulation key then the X25519 key.
    std::span<const uint8_t> publicKey() const { return publicKeyBytes; }
    // The shared secret with the peer's wire-form share: ECDH, rejecting malformed points and an
    // all-zero X25519 result; for X25519MLKEM768 the ML-KEM secret of the server's ciphertext
    // followed by the X25519 secret. The caller owns (and wipes) the returned secret.
    base::Result<std::vector<uint8_t>> agree(std::span<const uint8_t> peerPublic) const;

private:
    KeyShare(uint16_t group, EvpPkeyPtr key, std::vector<uint8_t> publicKey,
             std::unique_ptr<crypto::mlkem768::DecapsulationKey> mlKem = nullptr);

    uint16_t groupId;
    EvpPkeyPtr key;  // X25519 for the hybrid group
    std::vector<uint8_t> publicKeyBytes;
    std::unique_ptr<crypto::mlkem768::DecapsulationKey> mlKemKey;  // X25519MLKEM768 only
};

}  // namespace fernway::tls
