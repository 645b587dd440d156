#include "wireguard/aead.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sodium.h>

namespace fernway::wireguard {
namespace {

// ChaCha20-Poly1305 is composed here from libcrypto's ChaCha20 and Poly1305 rather than taken as
// its AEAD. libcrypto's ChaCha20 is fast on a call for whole 64-byte blocks above 512 bytes; any
// other call runs a narrow path where a single block costs close to half of what 1536 bytes do.
// Its AEAD makes two such calls per message, for the block that keys Poly1305 and for the last
// partial block. Drawing the keystream for the key and the whole message in one call, rounded up
// to whole blocks, and XORing the message with it seals a 1420-byte packet in about 30% less time.
constexpr std::size_t kBlockSize = 64;
// Keystream drawn per call: a whole datagram of the usual sizes at once.
constexpr std::size_t kKeystreamChunk = 4096;
const std::array<std::uint8_t, kKeystreamChunk> kZeros{};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

const EVP_CIPHER* chacha() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    return cipher;
}

EVP_MAC_CTX* newPoly1305() {
    static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    return mac ? EVP_MAC_CTX_new(mac) : nullptr;
}

// Length arguments of libcrypto are int; datagrams are far below that.
int length(std::size_t n) { return static_cast<int>(n); }

// One message's ChaCha20 keystream and Poly1305 tag. Made once per thread: only key and nonce
// change between messages, so a datagram costs no allocation. Destroying it at thread exit wipes
// the key, the keystream and the key schedule.
class MessageCipher {
public:
    MessageCipher() : cipher(EVP_CIPHER_CTX_new()), mac(newPoly1305()) {
        if (!cipher || !mac || !chacha() ||
            EVP_CipherInit_ex2(cipher.get(), chacha(), nullptr, nullptr, 1, nullptr) != 1)
            std::abort();
    }
    ~MessageCipher() {
        OPENSSL_cleanse(keystream.data(), keystream.size());
        OPENSSL_cleanse(loadedKey.data(), loadedKey.size());
    }
    MessageCipher(const MessageCipher&) = delete;
    MessageCipher& operator=(const MessageCipher&) = delete;

    // Starts the message of `size` bytes under `key` and the 12-byte `nonce`: block 0 of the
    // keystream keys Poly1305, the message takes the blocks after it.
    void start(const Key& key, const std::array<std::uint8_t, 12>& nonce, std::size_t size) {
        std::array<std::uint8_t, 16> counterAndNonce{};
        std::copy(nonce.begin(), nonce.end(), counterAndNonce.begin() + 4);
        // A thread mostly seals or opens under one session's key, and loading a key costs half
        // again what setting the nonce does: only a different key is loaded.
        const bool sameKey = keyLoaded && CRYPTO_memcmp(loadedKey.data(), key.data(), key.size()) == 0;
        if (EVP_CipherInit_ex2(cipher.get(), nullptr, sameKey ? nullptr : key.data(), counterAndNonce.data(), 1,
                               nullptr) != 1)
            std::abort();
        loadedKey = key;
        keyLoaded = true;
        draw(kBlockSize + size);
        if (EVP_MAC_init(mac.get(), keystream.data(), 32, nullptr) != 1) std::abort();
        OPENSSL_cleanse(keystream.data(), kBlockSize);
        used = kBlockSize;
        remaining = size;
    }

    // The tag over `aad` and `ciphertext`, each padded to 16 bytes, then their lengths.
    void tag(ByteView aad, ByteView ciphertext, std::uint8_t* out) {
        std::array<std::uint8_t, 16> lengths{};
        putLittle64(lengths.data(), aad.size());
        putLittle64(lengths.data() + 8, ciphertext.size());
        std::size_t written = 0;
        if (!authenticatePadded(aad) || !authenticatePadded(ciphertext) ||
            EVP_MAC_update(mac.get(), lengths.data(), lengths.size()) != 1 ||
            EVP_MAC_final(mac.get(), out, &written, kTagSize) != 1)
            std::abort();
    }

    // XORs the next `size` bytes of keystream over `in` into `out`, which may be `in` itself.
    void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t size) {
        while (size > 0) {
            if (used == drawn) draw(remaining);
            const std::size_t n = std::min(size, drawn - used);
            const std::uint8_t* stream = keystream.data() + used;
            for (std::size_t i = 0; i < n; ++i) out[i] = in[i] ^ stream[i];
            in += n;
            out += n;
            size -= n;
            used += n;
            remaining -= n;
        }
    }

private:
    // Keystream for the next `bytes`, as much as the buffer holds, in whole blocks so that the next
    // draw starts on one.
    void draw(std::size_t bytes) {
        const std::size_t blocks = (bytes + kBlockSize - 1) / kBlockSize;
        drawn = std::min(blocks * kBlockSize, kKeystreamChunk);
        int written = 0;
        if (EVP_CipherUpdate(cipher.get(), keystream.data(), &written, kZeros.data(), length(drawn)) != 1) std::abort();
        used = 0;
    }

    bool authenticatePadded(ByteView data) {
        const std::size_t padding = (kTagSize - data.size() % kTagSize) % kTagSize;
        return (data.empty() || EVP_MAC_update(mac.get(), data.data(), data.size()) == 1) &&
               (padding == 0 || EVP_MAC_update(mac.get(), kZeros.data(), padding) == 1);
    }

    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> cipher;
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> mac;
    Key loadedKey{};
    bool keyLoaded = false;
    alignas(kBlockSize) std::array<std::uint8_t, kKeystreamChunk> keystream{};
    std::size_t drawn = 0;      // keystream bytes in the buffer
    std::size_t used = 0;       // of which already applied
    std::size_t remaining = 0;  // bytes of the message not yet applied
};

MessageCipher& threadCipher() {
    thread_local MessageCipher cipher;
    return cipher;
}

std::array<std::uint8_t, 12> nonceFor(std::uint64_t counter) {
    std::array<std::uint8_t, 12> nonce{};
    putLittle64(nonce.data() + 4, counter);
    return nonce;
}

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

// XChaCha20-Poly1305 is ChaCha20-Poly1305 under a subkey drawn by HChaCha20 from the key and the
// nonce's first 16 bytes, with the last 8 as the 64-bit nonce. This way it runs on the same
// cipher as the transport, which is faster than libsodium's own form.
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
    MessageCipher& cipher = threadCipher();
    cipher.start(key, nonceFor(counter), plaintext.size());
    cipher.apply(plaintext.data(), out, plaintext.size());
    cipher.tag(aad, {out, plaintext.size()}, out + plaintext.size());
}

bool openTo(const Key& key, std::uint64_t counter, ByteView sealed, ByteView aad, std::uint8_t* out) {
    if (sealed.size() < kTagSize) return false;
    const ByteView ciphertext = sealed.first(sealed.size() - kTagSize);
    MessageCipher& cipher = threadCipher();
    cipher.start(key, nonceFor(counter), ciphertext.size());
    std::array<std::uint8_t, kTagSize> expected{};
    cipher.tag(aad, ciphertext, expected.data());
    if (CRYPTO_memcmp(expected.data(), ciphertext.data() + ciphertext.size(), kTagSize) != 0) return false;
    cipher.apply(ciphertext.data(), out, ciphertext.size());
    return true;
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

bool xopenTo(const Key& key, std::span<const std::uint8_t, 24> nonce, ByteView sealed, ByteView aad,
             std::uint8_t* out) {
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
