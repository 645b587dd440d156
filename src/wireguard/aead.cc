#include "wireguard/aead.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <sodium.h>

namespace fernway::wireguard {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* chacha() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
    return cipher;
}

std::array<std::uint8_t, 12> nonceFor(std::uint64_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    putLittle64(nonce.data() + 4, counter);
    return nonce;
}

// Length arguments of libcrypto are int; datagrams are far below that.
int length(std::size_t n) { return static_cast<int>(n); }

// One context per thread and direction, made once: only key and nonce change between messages,
// so a datagram costs no allocation. Freeing it at thread exit wipes the key schedule.
struct ThreadCipher {
    CipherCtx ctx{EVP_CIPHER_CTX_new()};
    bool started = false;
};

EVP_CIPHER_CTX* start(const Key& key, std::uint64_t counter, ByteView aad, bool encrypt) {
    thread_local ThreadCipher sealing;
    thread_local ThreadCipher opening;
    ThreadCipher& cipher = encrypt ? sealing : opening;
    const auto nonce = nonceFor(counter);
    int ignored = 0;
    // The cipher is named only the first time; later calls keep it and change key and nonce.
    if (!cipher.ctx || !chacha() ||
        EVP_CipherInit_ex2(cipher.ctx.get(), cipher.started ? nullptr : chacha(), key.data(), nonce.data(),
                           encrypt ? 1 : 0, nullptr) != 1 ||
        (!aad.empty() && EVP_CipherUpdate(cipher.ctx.get(), nullptr, &ignored, aad.data(), length(aad.size())) != 1))
        std::abort();
    cipher.started = true;
    return cipher.ctx.get();
}

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

// XChaCha20-Poly1305 is ChaCha20-Poly1305 under a subkey drawn by HChaCha20 from the key and the
// nonce's first 16 bytes, with the last 8 as the 64-bit nonce. This way it runs on the same
// contexts as the transport, which libcrypto makes faster than libsodium's own form.
struct ExtendedNonce {
    ExtendedNonce(const Key& key, std::span<const std::uint8_t, 24> nonce) : counter(little64(nonce.data() + 16)) {
        ensureSodium();
        crypto_core_hchacha20(subkey.data(), nonce.data(), key.data(), nullptr);
    }
    ~ExtendedNonce() { sodium_memzero(subkey.data(), subkey.size()); }
    ExtendedNonce(const ExtendedNonce&) = delete;
    ExtendedNonce& operator=(const ExtendedNonce&) = delete;

    Key subkey{};
    std::uint64_t counter;
};

}  // namespace

void sealTo(const Key& key, std::uint64_t counter, ByteView plaintext, ByteView aad, std::uint8_t* out) {
    EVP_CIPHER_CTX* ctx = start(key, counter, aad, true);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx, out, &n, plaintext.data(), length(plaintext.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize, out + plaintext.size()) != 1)
        std::abort();
}

bool openTo(const Key& key, std::uint64_t counter, ByteView sealed, ByteView aad, std::uint8_t* out) {
    if (sealed.size() < kTagSize) return false;
    const size_t n = sealed.size() - kTagSize;
    EVP_CIPHER_CTX* ctx = start(key, counter, aad, false);
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx, out, &written, sealed.data(), length(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<std::uint8_t*>(sealed.data() + n)) != 1)
        std::abort();
    return EVP_CipherFinal_ex(ctx, out + written, &tail) == 1;
}

void seal(const Key& key, std::uint64_t counter, ByteView plaintext, ByteView aad, Bytes& out) {
    const size_t base = out.size();
    out.resize(base + plaintext.size() + kTagSize);
    sealTo(key, counter, plaintext, aad, out.data() + base);
}

bool open(const Key& key, std::uint64_t counter, ByteView sealed, ByteView aad, Bytes& out) {
    if (sealed.size() < kTagSize) return false;
    out.resize(sealed.size() - kTagSize);
    if (!openTo(key, counter, sealed, aad, out.data())) {
        out.clear();
        return false;
    }
    return true;
}

void xsealTo(const Key& key, std::span<const std::uint8_t, 24> nonce, ByteView plaintext, ByteView aad,
             std::uint8_t* out) {
    const ExtendedNonce extended(key, nonce);
    sealTo(extended.subkey, extended.counter, plaintext, aad, out);
}

bool xopenTo(const Key& key, std::span<const std::uint8_t, 24> nonce, ByteView sealed, ByteView aad, std::uint8_t* out) {
    const ExtendedNonce extended(key, nonce);
    return openTo(extended.subkey, extended.counter, sealed, aad, out);
}

void xseal(const Key& key, const XNonce& nonce, ByteView plaintext, ByteView aad, Bytes& out) {
    const size_t base = out.size();
    out.resize(base + plaintext.size() + kTagSize);
    xsealTo(key, nonce, plaintext, aad, out.data() + base);
}

bool xopen(const Key& key, const XNonce& nonce, ByteView sealed, ByteView aad, Bytes& out) {
    if (sealed.size() < kTagSize) return false;
    out.resize(sealed.size() - kTagSize);
    if (!xopenTo(key, nonce, sealed, aad, out.data())) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace fernway::wireguard
