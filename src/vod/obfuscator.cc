#include "vod/obfuscator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sodium.h>

#include "crypto/secure_random.h"
#include "wireguard/aead.h"

namespace fernway::vod {
namespace {

void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) std::abort();
}

}  // namespace

base::Result<std::size_t> Obfuscator::ObfuscateInto(std::span<const std::uint8_t> packet,
                                                    std::span<std::uint8_t> out) const {
    if (out.size() < packet.size() + kOverhead) return base::Error("no room for the sealed datagram");
    if (!crypto::secureRandom(out.first<kNonceSize>())) return base::Error("random source failed");
    wireguard::xsealTo(key, out.first<kNonceSize>(), packet, {}, out.data() + kNonceSize);
    return packet.size() + kOverhead;
}

base::Result<std::size_t> Obfuscator::DeobfuscateInPlace(std::span<std::uint8_t> datagram) const {
    if (datagram.size() < kNonceSize) return base::Error("packet too short");
    if (datagram.size() < kOverhead) return base::Error("chacha20poly1305: message authentication failed");
    const auto sealed = datagram.subspan(kNonceSize);
    // Opened where it lies (the cipher allows exactly that overlap), then moved to the front.
    if (!wireguard::xopenTo(key, datagram.first<kNonceSize>(), sealed, {}, sealed.data()))
        return base::Error("chacha20poly1305: message authentication failed");
    const std::size_t length = sealed.size() - wireguard::kTagSize;
    std::memmove(datagram.data(), sealed.data(), length);
    return length;
}

base::Result<std::vector<std::uint8_t>> Obfuscator::Obfuscate(std::span<const std::uint8_t> packet) const {
    std::vector<std::uint8_t> out(packet.size() + kOverhead);
    if (auto written = ObfuscateInto(packet, out); !written) return written.error();
    return out;
}

base::Result<std::vector<std::uint8_t>> Obfuscator::Deobfuscate(std::span<const std::uint8_t> datagram) const {
    std::vector<std::uint8_t> out(datagram.begin(), datagram.end());
    auto length = DeobfuscateInPlace(out);
    if (!length) return length.error();
    out.resize(*length);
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
