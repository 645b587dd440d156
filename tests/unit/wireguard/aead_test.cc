// Both AEADs against independent implementations of the same constructions: OpenSSL's own
// ChaCha20-Poly1305 and libsodium's XChaCha20-Poly1305, over the lengths where the keystream's
// blocks and draws begin and end.
#include "wireguard/aead.h"

#include <memory>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sodium.h>

namespace fernway::wireguard {
namespace {

// Around a Poly1305 block, a keystream block, the narrow cipher path, a keystream draw and a datagram.
const std::size_t kLengths[] = {0,    1,    15,   16,   17,   63,   64,   65,   447,  448,  449,  512,
                                1420, 1424, 1456, 4031, 4032, 4033, 4095, 4096, 4097, 9000, 65535};
const std::size_t kAadLengths[] = {0, 7, 32};

Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7);
    return out;
}

Key keyFrom(std::uint8_t seed) {
    Key key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return key;
}

Bytes sealedByOpenSSL(const Key& key, std::uint64_t counter, const Bytes& plaintext, const Bytes& aad) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    std::array<std::uint8_t, 12> nonce{};
    putLittle64(nonce.data() + 4, counter);
    Bytes out(plaintext.size() + kTagSize);
    int n = 0;
    int tail = 0;
    const bool ok =
        EVP_EncryptInit_ex2(ctx.get(), EVP_chacha20_poly1305(), key.data(), nonce.data(), nullptr) == 1 &&
        (aad.empty() || EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size())) == 1) &&
        EVP_EncryptUpdate(ctx.get(), out.data(), &n, plaintext.data(), static_cast<int>(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + n, &tail) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, out.data() + plaintext.size()) == 1;
    EXPECT_TRUE(ok);
    return out;
}

Bytes sealedByLibsodium(const Key& key, const XNonce& nonce, const Bytes& plaintext, const Bytes& aad) {
    Bytes out(plaintext.size() + kTagSize);
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), nullptr, plaintext.data(), plaintext.size(), aad.data(),
                                               aad.size(), nullptr, nonce.data(), key.data());
    return out;
}

// Every tag bit and one ciphertext bit flipped in turn must be refused, leaving `out` as it was.
template <typename Open>
void expectForgeriesRefused(const Bytes& sealed, const Open& open) {
    std::vector<std::size_t> bits;
    for (std::size_t b = 0; b < kTagSize * 8; ++b) bits.push_back((sealed.size() - kTagSize) * 8 + b);
    if (sealed.size() > kTagSize) bits.push_back(0);
    for (const std::size_t bit : bits) {
        Bytes forged = sealed;
        forged[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        Bytes out(sealed.size() - kTagSize, 0xee);
        ASSERT_FALSE(open(forged, out.data())) << "bit " << bit;
        ASSERT_EQ(out, Bytes(out.size(), 0xee)) << "bit " << bit;
    }
}

// Every length with every length of additional data, each case under a key of its own so that each
// starts by loading one; `check` gets the key, the case's seed, the plaintext and the additional data.
template <typename Check>
void forEachCase(std::uint8_t seed, const Check& check) {
    for (const std::size_t size : kLengths) {
        for (const std::size_t aadSize : kAadLengths) {
            SCOPED_TRACE(testing::Message() << size << " bytes, " << aadSize << " of them additional data");
            ++seed;
            check(keyFrom(seed), seed, pattern(size, seed), pattern(aadSize, static_cast<std::uint8_t>(seed + 1)));
            if (testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(Aead, MatchesOpenSSLAndOpensItsOwn) {
    forEachCase(0, [](const Key& key, std::uint8_t seed, const Bytes& plaintext, const Bytes& aad) {
        const std::size_t size = plaintext.size();
        const std::uint64_t counter = 0x0102030405060708ULL * seed;

        Bytes sealed;
        seal(key, counter, plaintext, aad, sealed);
        ASSERT_EQ(sealed, sealedByOpenSSL(key, counter, plaintext, aad));
        Bytes opened;
        ASSERT_TRUE(open(key, counter, sealed, aad, opened));
        ASSERT_EQ(opened, plaintext);

        // In place, as the transport seals and the vOD layer opens.
        Bytes buffer = plaintext;
        buffer.resize(size + kTagSize);
        sealTo(key, counter, {buffer.data(), size}, aad, buffer.data());
        ASSERT_EQ(buffer, sealed);
        ASSERT_TRUE(openTo(key, counter, buffer, aad, buffer.data()));
        ASSERT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(size)), plaintext);

        // A counter or additional data other than the sealer's fails like a forgery.
        ASSERT_FALSE(open(key, counter + 1, sealed, aad, opened));
        ASSERT_TRUE(opened.empty());
        Bytes otherAad = aad;
        otherAad.push_back(0);
        ASSERT_FALSE(open(key, counter, sealed, otherAad, opened));
        expectForgeriesRefused(sealed, [&](const Bytes& forged, std::uint8_t* out) {
            return openTo(key, counter, forged, aad, out);
        });
    });
}

TEST(Aead, KeysTakenInTurnAreEachUsed) {
    // One thread switching between two sessions' keys, and back, must use the key it is given.
    const Key first = keyFrom(1);
    const Key second = keyFrom(2);
    const Bytes plaintext = pattern(1424, 9);
    for (const Key* key : {&first, &second, &second, &first, &second}) {
        Bytes sealed;
        seal(*key, 7, plaintext, {}, sealed);
        ASSERT_EQ(sealed, sealedByOpenSSL(*key, 7, plaintext, {}));
    }
    Bytes sealed;
    seal(first, 7, plaintext, {}, sealed);
    Bytes opened;
    EXPECT_FALSE(open(second, 7, sealed, {}, opened));
    EXPECT_TRUE(open(first, 7, sealed, {}, opened));
}

TEST(Aead, TooShortForATagIsRefused) {
    const Key key = keyFrom(3);
    Bytes opened{1, 2, 3};
    for (std::size_t size = 0; size < kTagSize; ++size) {
        EXPECT_FALSE(open(key, 0, Bytes(size), {}, opened));
        EXPECT_FALSE(xopen(key, XNonce{}, Bytes(size), {}, opened));
    }
}

TEST(ExtendedAead, MatchesLibsodiumAndOpensItsOwn) {
    ASSERT_GE(sodium_init(), 0);
    forEachCase(100, [](const Key& key, std::uint8_t seed, const Bytes& plaintext, const Bytes& aad) {
        XNonce nonce{};
        const Bytes nonceBytes = pattern(nonce.size(), seed);
        std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
        Bytes sealed;
        xseal(key, nonce, plaintext, aad, sealed);
        ASSERT_EQ(sealed, sealedByLibsodium(key, nonce, plaintext, aad));
        Bytes opened;
        ASSERT_TRUE(xopen(key, nonce, sealed, aad, opened));
        ASSERT_EQ(opened, plaintext);
        XNonce otherNonce = nonce;
        otherNonce[0] ^= 1;
        ASSERT_FALSE(xopen(key, otherNonce, sealed, aad, opened));
        expectForgeriesRefused(sealed, [&](const Bytes& forged, std::uint8_t* out) {
            return xopenTo(key, nonce, forged, aad, out);
        });
    });
}

}  // namespace
}  // namespace fernway::wireguard
