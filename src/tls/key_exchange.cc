/*
 * Creates our key shares and turns the server's share into the raw shared secret, for X25519,
 * three NIST curves and a hybrid of ML-KEM-768 with X25519. generate() makes the private key and
 * the public bytes that go on the wire, and agree() later uses that private key with the peer's
 * bytes. Both treat the hybrid as two parts laid end to end, ML-KEM first, and share the X25519
 * code with the plain group. Peer keys are checked for length and form before OpenSSL derives from
 * them. Failures come back as base errors, which the handshake code maps to alerts.
 */
#include "tls/key_exchange.h"

#include <algorithm>
#include <string_view>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/param_build.h>

namespace fernway::tls {
namespace {

// The curve name and the size of a field element, for the NIST groups.
struct Curve {
    const char* name;
    // In bytes, rounded up: 521 bits need 66, since 65 bytes hold only 520.
    size_t coordinateSize;
};

// Returns null for a group that is not one of these curves, and callers use that as the test for
// an unsupported group. The pointers refer to static data and stay valid.
const Curve* curveOf(uint16_t group) {
    static constexpr Curve p256{"P-256", 32}, p384{"P-384", 48}, p521{"P-521", 66};
    switch (group) {
        case group::secp256r1: return &p256;
        case group::secp384r1: return &p384;
        case group::secp521r1: return &p521;
        default: return nullptr;
    }
}

base::Result<std::vector<uint8_t>> encodedPublicKey(EVP_PKEY* key) {
    unsigned char* encoded = nullptr;
    // OpenSSL allocates the buffer and leaves it to us, so it is copied and freed. A size of 0
    // means failure.
    size_t size = EVP_PKEY_get1_encoded_public_key(key, &encoded);
    if (size == 0) return base::errorf("cannot encode public key");
    std::vector<uint8_t> out(encoded, encoded + size);
    OPENSSL_free(encoded);
    return out;
}

// Builds the peer's key from its wire form. Only the uncompressed point form is accepted for
// the NIST curves, as TLS 1.3 requires; OpenSSL checks that the point lies on the curve.
base::Result<EvpPkeyPtr> peerKey(uint16_t group, std::span<const uint8_t> peer) {
    if (group == group::x25519) {
        if (peer.size() != kX25519KeySize) return base::errorf("invalid X25519 public key length {}", peer.size());
        EvpPkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
        if (!key) return base::errorf("invalid X25519 public key");
        return key;
    }
    const Curve* curve = curveOf(group);
    if (curve == nullptr) return base::errorf("unsupported group 0x{:04x}", group);
    // An uncompressed point is the byte 0x04 followed by both coordinates, so P-256 takes 1 + 2 *
    // 32 = 65 bytes and P-521 takes 133. The size test comes first, which keeps peer[0] from being
    // read on an empty span.
    if (peer.size() != 1 + 2 * curve->coordinateSize || peer[0] != 0x04)
        return base::errorf("invalid {} public key encoding", curve->name);
    OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
    if (!builder ||
        !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, curve->name, 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, peer.data(), peer.size()))
        return base::errorf("cannot build {} public key", curve->name);
    OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) <= 0)
        return base::errorf("invalid {} public key", curve->name);
    // Takes ownership at once, so the key is released if the check below fails.
    EvpPkeyPtr key(raw);
    // Agreeing with a point off the curve could reveal parts of our private key, so the check
    // comes before any derivation.
    EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return base::errorf("invalid {} public key: point not on the curve", curve->name);
    return key;
}

// (EC)DH of our key with the peer's wire-form key on `group`.
base::Result<std::vector<uint8_t>> diffieHellman(EVP_PKEY* key, uint16_t group, std::span<const uint8_t> peerPublic) {
    auto peer = peerKey(group, peerPublic);
    if (!peer) return peer.error();
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    size_t size = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer->get()) <= 0 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &size) <= 0)
        return base::errorf("key agreement failed for group 0x{:04x}", group);
    // The call with a null buffer gave an upper bound. The second call writes the secret and sets
    // size to its real length, to which the vector is then cut.
    std::vector<uint8_t> secret(size);
    if (EVP_PKEY_derive(ctx.get(), secret.data(), &size) <= 0) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return base::errorf("key agreement failed for group 0x{:04x}", group);
    }
    // all_of is also true for an empty range, so a secret of length zero is refused below together
    // with an all-zero one.
    secret.resize(size);
    // A low-order X25519 point yields all zeros (RFC 7748 section 6.1); such a secret is public.
    if (std::all_of(secret.begin(), secret.end(), [](uint8_t b) { return b == 0; }))
        return base::errorf("key agreement produced an all-zero secret");
    return secret;
}

}  // namespace

// Takes ownership of both private keys. mlKemKey is set only for the hybrid group, where key holds
// the X25519 half.
KeyShare::KeyShare(uint16_t group, EvpPkeyPtr privateKey, std::vector<uint8_t> publicKey,
                   std::unique_ptr<crypto::mlkem768::DecapsulationKey> mlKem)
    : groupId(group), key(std::move(privateKey)), publicKeyBytes(std::move(publicKey)), mlKemKey(std::move(mlKem)) {}

base::Result<KeyShare> KeyShare::generate(uint16_t group) {
    if (group == group::x25519MlKem768) {
        auto mlKem = crypto::mlkem768::keyGen();
        if (!mlKem) return mlKem.error();
        // The recursive call makes an ordinary X25519 share, whose private key is moved into the
        // hybrid one.
        auto x25519 = generate(group::x25519);
        if (!x25519) return x25519.error();
        // The hybrid share is the 1184-byte encapsulation key followed by the 32-byte X25519 key,
        // 1216 bytes in all.
        std::vector<uint8_t> share(mlKem->encapsulationKey.begin(), mlKem->encapsulationKey.end());
        share.insert(share.end(), x25519->publicKey().begin(), x25519->publicKey().end());
        return KeyShare(group, std::move(x25519->key), std::move(share),
                        std::make_unique<crypto::mlkem768::DecapsulationKey>(mlKem->decapsulationKey));
    }
    EvpPkeyPtr key;
    if (group == group::x25519) {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
    } else if (const Curve* curve = curveOf(group)) {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve->name));
    } else {
        return base::errorf("unsupported group 0x{:04x}", group);
    }
    if (!key) return base::errorf("key generation failed for group 0x{:04x}", group);
    auto publicKey = encodedPublicKey(key.get());
    if (!publicKey) return publicKey.error();
    return KeyShare(group, std::move(key), std::move(*publicKey));
}

// Builds a share from a given private key instead of a random one. The public key is computed from
// it, so the two always match.
base::Result<KeyShare> KeyShare::fromX25519PrivateKey(std::span<const uint8_t> privateKey) {
    if (privateKey.size() != kX25519KeySize)
        return base::errorf("invalid X25519 private key length {}", privateKey.size());
    EvpPkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
    if (!key) return base::errorf("invalid X25519 private key");
    auto publicKey = encodedPublicKey(key.get());
    if (!publicKey) return publicKey.error();
    return KeyShare(group::x25519, std::move(key), std::move(*publicKey));
}

// For the hybrid, the server's share is a 1088-byte ciphertext followed by a 32-byte X25519 key.
// The exact length check lets the two parts be cut from front and back without overlap or gap.
base::Result<std::vector<uint8_t>> KeyShare::agree(std::span<const uint8_t> peerPublic) const {
    if (groupId != group::x25519MlKem768) return diffieHellman(key.get(), groupId, peerPublic);
    if (peerPublic.size() != kHybridServerShareSize)
        return base::errorf("invalid X25519MLKEM768 key share length {}", peerPublic.size());
    auto mlKem = crypto::mlkem768::decapsulate(*mlKemKey, peerPublic.first(crypto::mlkem768::kCiphertextSize));
    if (!mlKem) return mlKem.error();
    auto x25519 = diffieHellman(key.get(), group::x25519, peerPublic.last(kX25519KeySize));
    if (!x25519) return x25519.error();
    // The two 32-byte secrets are joined in the order of the shares, giving 64 bytes. The X25519
    // copy is wiped here; wiping the returned secret is up to the caller, as onServerHello13 does.
    std::vector<uint8_t> secret(mlKem->bytes().begin(), mlKem->bytes().end());
    secret.insert(secret.end(), x25519->begin(), x25519->end());
    OPENSSL_cleanse(x25519->data(), x25519->size());
    return secret;
}

}  // namespace fernway::tls
