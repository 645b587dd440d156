// The running hash of handshake messages. The hash function is known only once the server has
// chosen a suite, so messages are kept until then and hashed when it is set.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <openssl/evp.h>

#include "base/error.h"
#include "tls/openssl_ptr.h"

namespace fernway::tls {

struct Digest {
    std::array<uint8_t, EVP_MAX_MD_SIZE> bytes{};
    size_t size = 0;
    std::span<const uint8_t> view() const { return {bytes.data(), size}; }
};

class Transcript {
public:
    void add(std::span<const uint8_t> message);
    base::Status setDigest(const EVP_MD* md);
    // After a HelloRetryRequest the first ClientHello is replaced by a synthetic message_hash
    // message carrying its hash (RFC 8446 section 4.4.1). Needs the digest set.
    base::Status restartWithMessageHash();
    // The hash of everything added so far; the running state is kept.
    base::Result<Digest> current() const;
    const EVP_MD* digest() const { return messageDigest; }

private:
    const EVP_MD* messageDigest = nullptr;
    EvpMdCtxPtr ctx;
    std::vector<uint8_t> pending;  // messages before the digest is known
};

}  // namespace fernway::tls
