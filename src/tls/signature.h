// Checks a server's handshake signature with the key of its leaf certificate: CertificateVerify
// in TLS 1.3 (RFC 8446 section 4.4.3) and ServerKeyExchange in TLS 1.2 (RFC 5246 section 7.4.3).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "base/error.h"

namespace fernway::tls {

inline constexpr uint16_t kEd25519Scheme = 0x0807;

// "ecdsa_secp256r1_sha256 (0x0403)", or the hex code point.
std::string signatureSchemeName(uint16_t scheme);

// The content a TLS 1.3 server signs: 64 spaces, the context string, a zero byte, the hash.
std::vector<uint8_t> certificateVerifyContent(std::span<const uint8_t> transcriptHash);

// Verifies `signature` over `content` with `key` under `scheme`. TLS 1.3 refuses PKCS#1 v1.5 and
// SHA-1 and ties each ECDSA scheme to its curve; TLS 1.2 allows both and any offered curve.
base::Status verifySignature(EVP_PKEY* key, uint16_t scheme, std::span<const uint8_t> content,
                             std::span<const uint8_t> signature, bool tls13);

}  // namespace fernway::tls
