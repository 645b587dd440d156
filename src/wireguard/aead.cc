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

CipherCtx start(const Key& key, std::uint64_t counter, ByteView aad, bool encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    const auto nonce = nonceFor(counter);
    int ignored = 0;
    if (!ctx || !chacha() ||
        EVP_CipherInit_ex2(ctx.get(), chacha(), key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1 ||
        (!aad.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &ignored, aad.data(), length(aad.size())) != 1))
        std::abort();
    return ctx;
}

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

}  // namespace

void seal(const Key& key, std::uint64_t counter, ByteView plaintext, ByteView aad, Bytes& out) {
    CipherCtx ctx = start(key, counter, aad, true);
    const size_t base = out.size();
    out.resize(base + plaintext.size() + kTagSize);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data() + base, &n, plaintext.data(), length(plaintext.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + base + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + base + plaintext.size()) != 1)
        std::abort();
}

bool open(const Key& key, std::uint64_t counter, ByteView sealed, ByteView aad, Bytes& out) {
    if (sealed.size() < kTagSize) return false;
    const size_t n = sealed.size() - kTagSize;
    CipherCtx ctx = start(key, counter, aad, false);
    out.resize(n);
    int written = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, sealed.data(), length(n)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, const_cast<std::uint8_t*>(sealed.data() + n)) !=
            1)
        std::abort();
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) {
        out.clear();
        return false;
    }
    return true;
}

void xseal(const Key& key, const XNonce& nonce, ByteView plaintext, ByteView aad, Bytes& out) {
    ensureSodium();
    const size_t base = out.size();
    out.resize(base + plaintext.size() + kTagSize);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + base, &written, plaintext.data(), plaintext.size(),
                                               aad.data(), aad.size(), nullptr, nonce.data(), key.data());
}

bool xopen(const Key& key, const XNonce& nonce, ByteView sealed, ByteView aad, Bytes& out) {
    ensureSodium();
    if (sealed.size() < kTagSize) return false;
    out.resize(sealed.size() - kTagSize);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(),
                                                   aad.data(), aad.size(), nonce.data(), key.data()) != 0) {
        out.clear();
        return false;
    }
    return true;
}

}  // namespace fernway::wireguard
