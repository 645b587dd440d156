/*
 * Seals and opens byte strings with AES-256-GCM through libcrypto's EVP interface. Both directions
 * get a keyed context from gcmContext, run the data through it in one update, and then finish with
 * the tag, which sits after the ciphertext. Failures come back as errors, and the context is freed
 * on every path by its owning pointer.
 */
#include "zaduza/aes_gcm.h"

#include <memory>

#include <openssl/evp.h>

namespace fernway::zaduza {
namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Sets up the context in two calls, first the cipher and direction, then the key and nonce, where
// -1 keeps the direction already chosen.
base::Result<CipherContext> gcmContext(std::span<const std::uint8_t, kKeySize> key,
                                       std::span<const std::uint8_t, kNonceSize> nonce, bool encrypt) {
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) return base::errorf("failed to create cipher: out of memory");
    if (EVP_CipherInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1)
        return base::errorf("failed to create GCM: libcrypto refused AES-256-GCM");
    // 12 bytes is GCM's default nonce length, so no length needs setting.
    if (EVP_CipherInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data(), -1) != 1)
        return base::errorf("failed to create cipher: libcrypto refused the key");
    return context;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> sealAesGcm(std::span<const std::uint8_t, kKeySize> key,
                                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                                   std::span<const std::uint8_t> plaintext) {
    auto context = gcmContext(key, nonce, true);
    if (!context) return context.error();
    // GCM ciphertext is as long as its plaintext, so 10 bytes seal to 26.
    std::vector<std::uint8_t> sealed(plaintext.size() + kTagSize);
    int n = 0;
    int tail = 0;
    // The order matters: the tag can be read only after the final call, which itself adds no bytes
    // in GCM.
    if (EVP_EncryptUpdate(context->get(), sealed.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(context->get(), sealed.data() + n, &tail) != 1 ||
        EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, kTagSize, sealed.data() + plaintext.size()) != 1)
        return base::errorf("AES-GCM encryption failed");
    return sealed;
}

base::Result<std::vector<std::uint8_t>> openAesGcm(std::span<const std::uint8_t, kKeySize> key,
                                                   std::span<const std::uint8_t, kNonceSize> nonce,
                                                   std::span<const std::uint8_t> sealed) {
    // Also keeps the subtraction below from wrapping around; exactly 16 bytes is valid and means
    // an empty plaintext.
    if (sealed.size() < kTagSize) return base::errorf("sealed data shorter than its tag");
    auto context = gcmContext(key, nonce, false);
    if (!context) return context.error();
    const auto ciphertext = sealed.first(sealed.size() - kTagSize);
    // Copied because the control call takes a pointer to non-const data.
    std::vector<std::uint8_t> tag(sealed.end() - kTagSize, sealed.end());
    std::vector<std::uint8_t> plaintext(ciphertext.size());
    int n = 0;
    int tail = 0;
    // The update writes plaintext before anything is verified. The final call compares the tag,
    // which must be set by then, and on a mismatch the buffer is dropped instead of returned.
    if (EVP_DecryptUpdate(context->get(), plaintext.data(), &n, ciphertext.data(), static_cast<int>(ciphertext.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context->get(), plaintext.data() + n, &tail) != 1)
        return base::errorf("message authentication failed");
    return plaintext;
}

}  // namespace fernway::zaduza
