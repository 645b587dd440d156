/*
 * Builds and checks both halves of the key proof with OpenSSL. deriveAuthKey turns the X25519
 * secret and the hello's random into one key, which the other steps share. The client packs a note
 * with SessionNote::encode and sealNote encrypts it into the 32-byte session id; openNote reverses
 * this and decodes the note. certificateProof computes the MAC that certificateProvesKey looks for
 * in the leaf's signature field. Both sides must use the same random and the same hello bytes, or
 * the tag does not match.
 */
#include "reality/key_proof.h"

#include <algorithm>
#include <string_view>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>

#include "tls/openssl_ptr.h"

namespace fernway::reality {
namespace {

// Salt and nonce split the 32-byte random without overlap: bytes 0 to 19 go to HKDF and bytes 20
// to 31 to GCM. The tag fills the second half of the id, 16 + 16 = 32.
constexpr size_t kSaltSize = 20, kNonceSize = 12, kTagSize = 16;
constexpr std::string_view kInfo = "REALITY";

// Borrows the bytes, so what the span points at must outlive the derivation. The const_cast is
// there only because OSSL_PARAM has no const data pointer.
OSSL_PARAM octets(const char* key, std::span<const uint8_t> v) {
    return OSSL_PARAM_construct_octet_string(key, const_cast<uint8_t*>(v.data()), v.size());
}

// AES-256-GCM over the 16-byte note; `out` is the note (open) or the sealed id (seal).
bool gcm(bool seal, const tls::Secret& key, std::span<const uint8_t> nonce, std::span<const uint8_t> aad,
         std::span<const uint8_t> in, std::span<uint8_t> out) {
    tls::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int n = 0;
    // The cipher reads exactly 32 key bytes through a bare pointer, so the size is checked first.
    // Passing a null output with the additional data authenticates it without encrypting it, and
    // this must come before the note itself.
    if (!ctx || key.size() != 32 ||
        EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.view().data(), nonce.data(), seal ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(kNoteSize)) != 1)
        return false;
    // The tag exists only once the final call has finished. GCM adds no padding, so that call
    // writes no bytes and the tag can take the 16 bytes after the ciphertext.
    if (seal)
        return EVP_CipherFinal_ex(ctx.get(), out.data() + kNoteSize, &n) == 1 &&
               EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + kNoteSize) == 1;
    // When opening, the expected tag must be set before the final call, because that call compares
    // it. Until then the decrypted bytes in `out` are unauthenticated and must not be used.
    return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                               const_cast<uint8_t*>(in.data() + kNoteSize)) == 1 &&
           EVP_CipherFinal_ex(ctx.get(), out.data() + kNoteSize, &n) == 1;
}

}  // namespace

std::array<uint8_t, kNoteSize> SessionNote::encode() const {
    std::array<uint8_t, kNoteSize> out{};
    std::copy(version.begin(), version.end(), out.begin());
    // Big-endian: a time of 0x01020304 is stored as 01 02 03 04 in bytes 4 to 7. Byte 3, after the
    // version, keeps its zero from the initialiser.
    for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<uint8_t>(unixTime >> (24 - 8 * i));
    std::copy(shortId.begin(), shortId.end(), out.begin() + 8);
    return out;
}

SessionNote SessionNote::decode(std::span<const uint8_t, kNoteSize> bytes) {
    SessionNote note;
    std::copy_n(bytes.begin(), note.version.size(), note.version.begin());
    // Each step moves the earlier bytes up by eight bits, so 00 00 01 02 gives 1 * 256 + 2 = 258.
    // Byte 3 is not looked at.
    for (int i = 0; i < 4; ++i) note.unixTime = note.unixTime << 8 | bytes[4 + i];
    std::copy_n(bytes.begin() + 8, note.shortId.size(), note.shortId.begin());
    return note;
}

base::Result<std::array<uint8_t, kMaxShortIdSize>> paddedShortId(std::span<const uint8_t> shortId) {
    if (shortId.size() > kMaxShortIdSize)
        return base::errorf("the short id has {} bytes, more than the {} a session id carries", shortId.size(),
                            kMaxShortIdSize);
    // The zeros go at the end: ab cd becomes ab cd 00 00 00 00 00 00. The length is not kept, so
    // an id with trailing zeros equals its shorter form, and an empty id becomes eight zeros.
    std::array<uint8_t, kMaxShortIdSize> out{};
    std::copy(shortId.begin(), shortId.end(), out.begin());
    return out;
}

base::Result<tls::Secret> deriveAuthKey(std::span<const uint8_t> sharedSecret,
                                        std::span<const uint8_t, 32> clientRandom) {
    tls::EvpKdfPtr kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    tls::EvpKdfCtxPtr ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    // The parameters only point at their inputs, and the closing entry marks the end of the list
    // for OpenSSL. A size of 0 for the digest name makes OpenSSL measure the string.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>("SHA256"), 0),
        octets(OSSL_KDF_PARAM_KEY, sharedSecret),
        octets(OSSL_KDF_PARAM_SALT, clientRandom.first(kSaltSize)),
        octets(OSSL_KDF_PARAM_INFO, {reinterpret_cast<const uint8_t*>(kInfo.data()), kInfo.size()}),
        OSSL_PARAM_construct_end(),
    };
    tls::Secret key;
    const auto out = key.reset(32);
    if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        return base::errorf("deriving the auth key failed");
    return key;
}

base::Result<std::array<uint8_t, kSessionIdSize>> sealNote(const tls::Secret& authKey,
                                                           std::span<const uint8_t, 32> clientRandom,
                                                           std::span<const uint8_t> hello, const SessionNote& note) {
    const auto plain = note.encode();
    std::array<uint8_t, kSessionIdSize> id{};
    // The key and nonce both depend on the random, so two different notes must not be sealed for
    // one random and one shared secret: GCM needs a fresh nonce for each message under a key.
    if (!gcm(true, authKey, clientRandom.last(kNonceSize), hello, plain, id))
        return base::errorf("sealing the session id failed");
    return id;
}

base::Result<SessionNote> openNote(const tls::Secret& authKey, std::span<const uint8_t, 32> clientRandom,
                                   std::span<const uint8_t> hello, std::span<const uint8_t, kSessionIdSize> sessionId) {
    std::array<uint8_t, kSessionIdSize> plain{};
    if (!gcm(false, authKey, clientRandom.last(kNonceSize), hello, sessionId, plain))
        return base::errorf("the session id was not sealed under this key");
    // Only the first 16 bytes hold the note; the buffer has the full id's size because gcm passes
    // a position after the note to the final call.
    return SessionNote::decode(std::span(plain).first<kNoteSize>());
}

std::array<uint8_t, kProofSize> certificateProof(const tls::Secret& authKey,
                                                 std::span<const uint8_t, kEd25519KeySize> ed25519PublicKey) {
    std::array<uint8_t, kProofSize> mac{};
    size_t size = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA512", nullptr, authKey.view().data(), authKey.size(),
                   ed25519PublicKey.data(), ed25519PublicKey.size(), mac.data(), mac.size(), &size))
        mac.fill(0);  // cannot match a real signature, so the certificate proves nothing
    return mac;
}

bool certificateProvesKey(std::span<const uint8_t> leafDer, const tls::Secret& authKey) {
    const unsigned char* cursor = leafDer.data();
    tls::X509Ptr cert(d2i_X509(nullptr, &cursor, static_cast<long>(leafDer.size())));
    // The parser moves the cursor past what it read, so stopping short of the end means extra
    // bytes follow the certificate, and those are refused.
    if (!cert || cursor != leafDer.data() + leafDer.size()) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    std::array<uint8_t, kEd25519KeySize> publicKey{};
    size_t keySize = publicKey.size();
    // keySize goes in as the buffer's capacity and comes back as the length written. The type is
    // checked first because other key types can also have 32-byte raw keys.
    if (key == nullptr || !EVP_PKEY_is_a(key, "ED25519") ||
        EVP_PKEY_get_raw_public_key(key, publicKey.data(), &keySize) != 1 || keySize != publicKey.size())
        return false;
    const ASN1_BIT_STRING* signature = nullptr;
    X509_get0_signature(&signature, nullptr, cert.get());
    // The length check keeps the comparison below within the signature's bytes, as it reads 64 of
    // them whatever the field holds.
    if (signature == nullptr || ASN1_STRING_length(signature) != static_cast<int>(kProofSize)) return false;
    const auto expected = certificateProof(authKey, publicKey);
    // The field is compared as a MAC and not verified as an X.509 signature. The MAC covers the
    // public key alone, so names and validity dates play no part in the result.
    return CRYPTO_memcmp(ASN1_STRING_get0_data(signature), expected.data(), expected.size()) == 0;
}

}  // namespace fernway::reality
