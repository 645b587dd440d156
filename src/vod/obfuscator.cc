#include "vod/obfuscator.h"

#include <algorithm>
#include <cstdlib>

#include <openssl/rand.h>
#include <sodium.h>

namespace fernway::vod {
namespace {

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

}  // namespace

base::Result<std::vector<std::uint8_t>> Obfuscator::Obfuscate(std::span<const std::uint8_t> packet) const {
    ensureSodium();
    std::vector<std::uint8_t> out(packet.size() + kOverhead);
    if (RAND_bytes(out.data(), kNonceSize) != 1) return base::Error("random source failed");
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceSize, &written, packet.data(), packet.size(), nullptr,
                                               0, nullptr, out.data(), key.data());
    return out;
}

base::Result<std::vector<std::uint8_t>> Obfuscator::Deobfuscate(std::span<const std::uint8_t> datagram) const {
    if (datagram.size() < kNonceSize) return base::Error("packet too short");
    ensureSodium();
    const auto sealed = datagram.subspan(kNonceSize);
    if (sealed.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES)
        return base::Error("chacha20poly1305: message authentication failed");
    std::vector<std::uint8_t> out(sealed.size() - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long written = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &written, nullptr, sealed.data(), sealed.size(), nullptr,
                                                   0, datagram.data(), key.data()) != 0)
        return base::Error("chacha20poly1305: message authentication failed");
    return out;
}

base::Result<Obfuscator> NewObfuscator(std::string_view keyText) {
    ensureSodium();
    std::vector<std::uint8_t> decoded(keyText.size() / 4 * 3 + 3);
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(decoded.data(), decoded.size(), keyText.data(), keyText.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != keyText.data() + keyText.size())
        return base::errorf("illegal base64 data at input byte {}", end ? end - keyText.data() : 0);
    if (length != 32) return base::Error("key must be 32 bytes");
    Obfuscator::Key key{};
    std::copy_n(decoded.begin(), key.size(), key.begin());
    return Obfuscator(key);
}

}  // namespace fernway::vod
