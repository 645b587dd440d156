/*
 * Turns a request into a self-contained encrypted packet and back. The layout is salt, two-byte
 * masked length, nonce, ciphertext and tag. Both sides derive the AES key from the shared
 * identifier and the packet's own salt, so the salt travels in the clear at the front and each
 * packet gets its own key. Changing the layout or the hashing order on one side alone makes
 * packets unreadable to the other.
 */
#include "zaduza/packet.h"

#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace fernway::zaduza {
namespace {

using Digest = std::array<std::uint8_t, 32>;

// Hashes the parts one after another as a single string with no separators, so their order is part
// of the result.
Digest sha256(std::span<const std::span<const std::uint8_t>> parts) {
    Digest digest{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // SHA-256 fails only when libcrypto cannot allocate; nothing sensible can go on from there.
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) std::abort();
    for (auto part : parts) EVP_DigestUpdate(context.get(), part.data(), part.size());
    EVP_DigestFinal_ex(context.get(), digest.data(), nullptr);
    return digest;
}

base::Status fillRandom(std::span<std::uint8_t> bytes) {
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
        return base::errorf("the system's random source failed");
    return {};
}

}  // namespace

base::Result<Salt> GenerateSalt() {
    Salt salt;
    if (auto filled = fillRandom(salt); !filled) return filled.error();
    return salt;
}

// The key is SHA-256 over the identifier followed by the salt, whose 32 bytes are just what
// AES-256 takes.
Key DeriveKey(std::string_view identifier, std::span<const std::uint8_t, kSaltSize> salt) {
    const std::span<const std::uint8_t> parts[] = {
        {reinterpret_cast<const std::uint8_t*>(identifier.data()), identifier.size()}, salt};
    return sha256(parts);
}

// XOR undoes itself, so the same call masks and unmasks. If the digest starts with 0x12 0x34,
// length 0x0050 becomes 0x1264, and masking that again gives 0x0050.
std::uint16_t ObfuscateLength(std::uint16_t length, std::span<const std::uint8_t, kSaltSize> salt) {
    const std::span<const std::uint8_t> parts[] = {salt};
    const Digest digest = sha256(parts);
    return static_cast<std::uint16_t>(length ^ (digest[0] << 8 | digest[1]));
}

base::Result<std::vector<std::uint8_t>> EncryptRequest(std::string_view identifier, const Request& request) {
    auto salt = GenerateSalt();
    if (!salt) return base::wrapf(salt.error(), "failed to generate salt");
    const Key key = DeriveKey(identifier, *salt);
    auto header = EncodeRequestHeader(request);
    if (!header) return base::wrapf(header.error(), "failed to encode header");
    // A nonce is 12 bytes on the stack: no pool is needed for it.
    std::array<std::uint8_t, kNonceSize> nonce;
    if (auto filled = fillRandom(nonce); !filled) return base::wrapf(filled.error(), "failed to generate nonce");
    auto sealed = sealAesGcm(key, nonce, *header);
    if (!sealed) return sealed.error();

    // Counts what follows the prefix: a 40-byte header gives 12 + 40 + 16 = 68.
    const auto length = static_cast<std::uint16_t>(kNonceSize + sealed->size());
    const std::uint16_t masked = ObfuscateLength(length, *salt);
    std::vector<std::uint8_t> packet;
    packet.reserve(kPrefixSize + length);
    packet.insert(packet.end(), salt->begin(), salt->end());
    // High byte first, as SealedLength reads it.
    packet.push_back(static_cast<std::uint8_t>(masked >> 8));
    packet.push_back(static_cast<std::uint8_t>(masked));
    packet.insert(packet.end(), nonce.begin(), nonce.end());
    packet.insert(packet.end(), sealed->begin(), sealed->end());
    return packet;
}

// Needs neither the identifier nor the rest of the packet, so a reader holding just the prefix can
// tell how many bytes are still to come.
std::size_t SealedLength(std::span<const std::uint8_t, kPrefixSize> prefix) {
    const auto masked = static_cast<std::uint16_t>(prefix[kSaltSize] << 8 | prefix[kSaltSize + 1]);
    return ObfuscateLength(masked, prefix.first<kSaltSize>());
}

base::Result<Request> DecryptRequest(std::string_view identifier, std::span<const std::uint8_t> packet) {
    // This minimum makes the fixed-size slices below valid.
    if (packet.size() < kPrefixSize + kNonceSize + kTagSize) return base::errorf("packet too short: {} bytes", packet.size());
    const auto salt = packet.first<kSaltSize>();
    // The match must be exact, so trailing bytes are refused as well as a cut-off packet.
    if (SealedLength(packet.first<kPrefixSize>()) != packet.size() - kPrefixSize)
        return base::errorf("packet length does not match its length field");
    const auto nonce = packet.subspan<kPrefixSize, kNonceSize>();
    // A different identifier derives a different key and so shows up here as an authentication
    // failure; the header is decoded only after the tag has verified.
    auto header = openAesGcm(DeriveKey(identifier, salt), nonce, packet.subspan(kPrefixSize + kNonceSize));
    if (!header) return header.error();
    return DecodeRequestHeader(*header);
}

}  // namespace fernway::zaduza
