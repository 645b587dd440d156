// Key derivation: HKDF and the TLS 1.3 key schedule (RFC 8446 section 7.1), and the TLS 1.2 PRF
// (RFC 5246 section 5) with the extended master secret (RFC 7627).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include <openssl/evp.h>

#include "base/error.h"
#include "tls/secret.h"

namespace fernway::tls {

// A hash OpenSSL knows by name ("SHA256", "SHA384"); fetched once per process.
const EVP_MD* digestByName(const char* name);

// HKDF-Extract(salt, ikm); an empty salt or ikm means a string of hash-length zeros.
base::Result<Secret> hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm);
// HKDF-Expand-Label(secret, "tls13 " + label, context, length).
base::Status hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                             std::span<const uint8_t> context, std::span<uint8_t> out);
base::Result<Secret> deriveSecret(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                                  std::span<const uint8_t> transcriptHash);

// The secrets of one TLS 1.3 handshake without pre-shared keys, stage by stage.
class KeySchedule13 {
public:
    explicit KeySchedule13(const EVP_MD* digest) : md(digest) {}

    // Early secret from no PSK, then the handshake secret from the (EC)DHE shared secret.
    base::Status enterHandshake(std::span<const uint8_t> sharedSecret);
    // client/server handshake traffic secrets for Hash(ClientHello..ServerHello).
    base::Result<Secret> clientHandshakeSecret(std::span<const uint8_t> helloHash) const;
    base::Result<Secret> serverHandshakeSecret(std::span<const uint8_t> helloHash) const;
    // Master secret; then the application traffic secrets for Hash(ClientHello..server Finished).
    base::Status enterMaster();
    base::Result<Secret> clientApplicationSecret(std::span<const uint8_t> finishedHash) const;
    base::Result<Secret> serverApplicationSecret(std::span<const uint8_t> finishedHash) const;

    const EVP_MD* digest() const { return md; }

private:
    const EVP_MD* md;
    Secret current;  // handshake secret, then master secret
};

// HMAC(finished_key(baseKey), transcriptHash).
base::Result<Secret> finishedVerifyData13(const EVP_MD* md, std::span<const uint8_t> baseKey,
                                          std::span<const uint8_t> transcriptHash);
// application_traffic_secret_N+1.
base::Result<Secret> nextTrafficSecret(const EVP_MD* md, std::span<const uint8_t> secret);

// PRF(secret, label, seed) of TLS 1.2 with the suite's hash.
base::Status prf12(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                   std::span<const uint8_t> seed, std::span<uint8_t> out);

}  // namespace fernway::tls
