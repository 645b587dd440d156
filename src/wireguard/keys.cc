/*
 * Keeps keys as raw 32-byte arrays and builds libcrypto key objects only for the length of one
 * call. Failure is handled by what the caller can do about it: generation returns an error, an
 * exchange without a usable secret returns nothing, and a public key that cannot be computed ends
 * the process.
 */
#include "wireguard/keys.h"

#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/text.h"
#include "tls/openssl_ptr.h"

namespace fernway::wireguard {
namespace {

using Pkey = tls::EvpPkeyPtr;
using PkeyCtx = tls::EvpPkeyCtxPtr;

Pkey privateKeyObject(const Key& key) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, key.data(), key.size()));
}

}  // namespace

base::Result<Key> generatePrivateKey() {
    Key key{};
    if (RAND_bytes(key.data(), key.size()) != 1) return base::Error("random source failed");
    clampPrivateKey(key);
    return key;
}

void clampPrivateKey(Key& key) {
    // Clearing the low three bits makes the scalar a multiple of 8, which cancels any small-order
    // component of a peer's point. In the last byte bit 7 is cleared and bit 6 set, so 0xff
    // becomes 0x7f and 0x00 becomes 0x40.
    key[0] &= 248;
    key[31] = static_cast<std::uint8_t>((key[31] & 127) | 64);
}

Key publicKey(const Key& privateKey) {
    Pkey pkey = privateKeyObject(privateKey);
    Key out{};
    size_t size = out.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &size) != 1) std::abort();
    return out;
}

std::optional<Key> dh(const Key& privateKey, const Key& peerPublic) {
    Pkey own = privateKeyObject(privateKey);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peerPublic.data(), peerPublic.size()));
    // Nothing is also the answer when a libcrypto object cannot be made, so callers cannot tell
    // that from a low-order key.
    if (!own || !peer) return std::nullopt;
    PkeyCtx ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    Key out{};
    size_t size = out.size();
    // libcrypto refuses a low-order point itself (the shared secret would be all zeros).
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), out.data(), &size) != 1 || size != out.size())
        return std::nullopt;
    const Key zero{};
    // Compared in constant time because `out` is a secret.
    if (CRYPTO_memcmp(out.data(), zero.data(), zero.size()) == 0) return std::nullopt;
    return out;
}

std::string keyToHex(const Key& key) {
    std::string out;
    for (auto b : key) base::appendHex(out, b);
    return out;
}

std::optional<Key> keyFromHex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Key key{};
    for (size_t i = 0; i < key.size(); ++i) {
        const int hi = base::hexDigitValue(text[2 * i]);
        const int lo = base::hexDigitValue(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The first digit is the high half: "aF" gives 10 * 16 + 15 = 175.
        key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return key;
}

}  // namespace fernway::wireguard
