// The proof that the server holds the private key whose public half the configuration carries.
// The client hides a sealed note in the ClientHello's session id under a key only the holder of
// the server's private key can derive; a server that opens it answers with an Ed25519 leaf
// certificate whose signature field is a MAC under the same key, which nobody else can forge.
//
//   shared   = X25519(the hello's ephemeral X25519 key, the server's key)
//   auth key = HKDF-SHA256(shared, salt = random[0..20), info "REALITY"), 32 bytes
//   note     = version (3 bytes), 0, Unix time (4 bytes, big-endian), short id padded to 8 bytes
//   id       = AES-256-GCM(auth key, nonce = random[20..32), additional data = the ClientHello
//              message with its session id zeroed) of the note: 16 bytes and the 16-byte tag
//   proof    = the certificate's signature field is HMAC-SHA512(auth key, its Ed25519 key)
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "tls/secret.h"

namespace fernway::reality {

inline constexpr size_t kSessionIdSize = 32;
inline constexpr size_t kNoteSize = 16;
inline constexpr size_t kMaxShortIdSize = 8;
inline constexpr size_t kEd25519KeySize = 32;
inline constexpr size_t kProofSize = 64;

// What the session id carries.
struct SessionNote {
    std::array<uint8_t, 3> version{};
    uint32_t unixTime = 0;
    std::array<uint8_t, kMaxShortIdSize> shortId{};  // zero-padded

    std::array<uint8_t, kNoteSize> encode() const;
    static SessionNote decode(std::span<const uint8_t, kNoteSize> bytes);
};

// A short id as the note carries it; fails for one longer than 8 bytes.
base::Result<std::array<uint8_t, kMaxShortIdSize>> paddedShortId(std::span<const uint8_t> shortId);

// The auth key from the X25519 secret and the ClientHello's random.
base::Result<tls::Secret> deriveAuthKey(std::span<const uint8_t> sharedSecret,
                                        std::span<const uint8_t, 32> clientRandom);

// The session id for `note`; `hello` is the whole ClientHello message with its session id zeroed.
base::Result<std::array<uint8_t, kSessionIdSize>> sealNote(const tls::Secret& authKey,
                                                           std::span<const uint8_t, 32> clientRandom,
                                                           std::span<const uint8_t> hello, const SessionNote& note);
// The note inside a session id; fails when the id was not sealed under `authKey` over `hello`.
base::Result<SessionNote> openNote(const tls::Secret& authKey, std::span<const uint8_t, 32> clientRandom,
                                   std::span<const uint8_t> hello, std::span<const uint8_t, kSessionIdSize> sessionId);

// HMAC-SHA512(authKey, the certificate's Ed25519 public key).
std::array<uint8_t, kProofSize> certificateProof(const tls::Secret& authKey,
                                                 std::span<const uint8_t, kEd25519KeySize> ed25519PublicKey);
// Whether the DER certificate has an Ed25519 key and that key's proof as its signature (compared
// in constant time).
bool certificateProvesKey(std::span<const uint8_t> leafDer, const tls::Secret& authKey);

}  // namespace fernway::reality
