// ML-KEM-768 against NIST's ACVP vectors, and the standard's input checks and implicit rejection.
#include "crypto/ml_kem.h"

#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/testdata.h"
#include "unit/tls/hex.h"

namespace fernway::crypto::mlkem768 {
namespace {

using tls::test::hex;
using tls::test::unhex;

// "name = hex" lines; "#" starts a comment line.
std::map<std::string, std::vector<std::uint8_t>> readVector(const std::string& name) {
    std::istringstream lines(testing::readFile(std::string(FERNWAY_CRYPTO_TESTDATA) + "/" + name));
    std::map<std::string, std::vector<std::uint8_t>> values;
    for (std::string line; std::getline(lines, line);) {
        // The separator is three characters long, so the hex begins three past its start. Lines
        // without it are ignored, and a repeated name keeps its last value.
        const auto equals = line.find(" = ");
        if (line.empty() || line.front() == '#' || equals == std::string::npos) continue;
        values[line.substr(0, equals)] = unhex(line.substr(equals + 3));
    }
    return values;
}

// The span lets tests pass whole vectors or altered copies. A wrong size is reported, and the copy
// stays within both buffers.
DecapsulationKey decapsulationKeyOf(std::span<const std::uint8_t> bytes) {
    DecapsulationKey key;
    EXPECT_EQ(bytes.size(), kDecapsulationKeySize);
    std::copy_n(bytes.begin(), std::min(bytes.size(), kDecapsulationKeySize), key.bytes().begin());
    return key;
}

// The result is a view with its length fixed in the type, not a copy, so the vector must outlive
// it.
std::span<const std::uint8_t, kSeedSize> seed(const std::vector<std::uint8_t>& bytes) {
    EXPECT_EQ(bytes.size(), kSeedSize);
    return std::span<const std::uint8_t, kSeedSize>(bytes.data(), kSeedSize);
}

TEST(MlKem768, KeyGenMatchesTheAcvpVector) {
    auto v = readVector("ml_kem_768_keygen.txt");
    // The map is not const because operator[] may insert. A name absent from the vector file would
    // give an empty value, which the size check in seed() reports.
    const KeyPair pair = keyGenFromSeeds(seed(v["d"]), seed(v["z"]));
    EXPECT_EQ(hex(pair.encapsulationKey), hex(v["ek"]));
    EXPECT_EQ(hex(pair.decapsulationKey.bytes()), hex(v["dk"]));
}

TEST(MlKem768, EncapsulationAndDecapsulationMatchTheAcvpVector) {
    auto v = readVector("ml_kem_768_encap_decap.txt");
    // Encapsulation normally draws a random message. Fixing it makes the ciphertext and secret
    // repeatable, so they can be compared with the published values.
    auto sealed = encapsulateWithMessage(v["ek"], seed(v["m"]));
    ASSERT_TRUE(sealed.ok()) << sealed.error().text();
    EXPECT_EQ(hex(sealed->ciphertext), hex(v["c"]));
    EXPECT_EQ(hex(sealed->sharedSecret.bytes()), hex(v["k"]));

    auto opened = decapsulate(decapsulationKeyOf(v["dk"]), v["c"]);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(hex(opened->bytes()), hex(v["k"]));
}

TEST(MlKem768, ATamperedCiphertextYieldsTheRejectionSecret) {
    auto v = readVector("ml_kem_768_encap_decap.txt");
    const DecapsulationKey dk = decapsulationKeyOf(v["dk"]);
    // The private key ends with the 32-byte secret z, which is used only when a ciphertext is
    // rejected.
    const auto z = std::span(v["dk"]).last(32);
    // Each part of the ciphertext: the first and last byte of u, and the compressed v.
    for (std::size_t at : {std::size_t{0}, std::size_t{959}, std::size_t{960}, kCiphertextSize - 1}) {
        std::vector<std::uint8_t> c = v["c"];
        // The change is made to a fresh copy on each pass, so exactly one bit differs from the
        // valid ciphertext.
        c[at] ^= 0x01;
        // J(z || c) = SHAKE256 to 32 bytes, computed here from the standard's definition.
        std::vector<std::uint8_t> expected(32);
        // The order of the two updates matters: z goes in first, then the altered ciphertext.
        // SHAKE256 has no fixed output length, so the final call is told to produce 32 bytes.
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestInit_ex(ctx, EVP_shake256(), nullptr);
        EVP_DigestUpdate(ctx, z.data(), z.size());
        EVP_DigestUpdate(ctx, c.data(), c.size());
        EVP_DigestFinalXOF(ctx, expected.data(), expected.size());
        EVP_MD_CTX_free(ctx);

        auto opened = decapsulate(dk, c);
        // Tampering is not reported as an error. The caller receives a secret that simply does not
        // match the sender's.
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        EXPECT_EQ(hex(opened->bytes()), hex(expected)) << "byte " << at;
        EXPECT_NE(hex(opened->bytes()), hex(v["k"])) << "byte " << at;
    }
}

// Uses random keys and messages, so this checks that the two operations agree with each other and
// not with fixed values.
TEST(MlKem768, FreshKeysAgreeWithThemselves) {
    for (int round = 0; round < 4; ++round) {
        auto pair = keyGen();
        ASSERT_TRUE(pair.ok());
        auto sealed = encapsulate(pair->encapsulationKey);
        ASSERT_TRUE(sealed.ok()) << sealed.error().text();
        auto opened = decapsulate(pair->decapsulationKey, sealed->ciphertext);
        ASSERT_TRUE(opened.ok()) << opened.error().text();
        EXPECT_EQ(hex(opened->bytes()), hex(sealed->sharedSecret.bytes()));
    }
}

TEST(MlKem768, RefusesMalformedInputs) {
    auto v = readVector("ml_kem_768_encap_decap.txt");
    const auto m = seed(v["m"]);
    // This reference stays valid through the later lookups in the map, because std::map does not
    // move its elements.
    const std::vector<std::uint8_t>& ek = v["ek"];

    // One byte short of 1184, to show that the length is checked exactly.
    auto shortKey = encapsulateWithMessage(std::span(ek).first(kEncapsulationKeySize - 1), m);
    ASSERT_FALSE(shortKey.ok());
    EXPECT_EQ(shortKey.error().text(), "ML-KEM-768 encapsulation key of 1183 bytes, not 1184");

    // The modulus check: a 12-bit coefficient of q (3329 = 0xd01) is not reduced. The second
    // coefficient of the last polynomial sits in the upper 12 bits of bytes 769..770.
    std::vector<std::uint8_t> unreduced = ek;
    // The low half of byte 769 belongs to the neighbouring coefficient and is kept. The high half
    // becomes 1 and byte 770 supplies 0xd0, which together read 0xd01, or 3329, the smallest value
    // that must be refused.
    unreduced[769] = static_cast<std::uint8_t>((unreduced[769] & 0x0f) | 0x10);
    unreduced[770] = 0xd0;
    auto refused = encapsulateWithMessage(unreduced, m);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "ML-KEM-768 encapsulation key with a coefficient not below q");
    // Now the same bits read 0xcf1. Encapsulation accepts this altered key, which shows that the
    // refusal above came from the range check alone.
    unreduced[770] = 0xcf;  // 3313 is below q
    EXPECT_TRUE(encapsulateWithMessage(unreduced, m).ok());

    const DecapsulationKey dk = decapsulationKeyOf(v["dk"]);
    std::vector<std::uint8_t> longer = v["c"];
    // A length error is a real error, unlike a tampered ciphertext of the right length, which
    // yields a rejection secret.
    longer.push_back(0);
    auto wrongLength = decapsulate(dk, longer);
    ASSERT_FALSE(wrongLength.ok());
    EXPECT_EQ(wrongLength.error().text(), "ML-KEM-768 ciphertext of 1089 bytes, not 1088");

    std::vector<std::uint8_t> badHash = v["dk"];
    // The final 32 bytes are z, so 33 from the end is the byte just before it. The stored hash
    // then no longer matches the encapsulation key held in the same private key.
    badHash[kDecapsulationKeySize - 33] ^= 0x80;  // the last byte of H(ek)
    // The ciphertext is the valid one, so only the key can cause this failure.
    auto hashCheck = decapsulate(decapsulationKeyOf(badHash), v["c"]);
    ASSERT_FALSE(hashCheck.ok());
    EXPECT_EQ(hashCheck.error().text(), "ML-KEM-768 decapsulation key fails its hash check");
}

}  // namespace
}  // namespace fernway::crypto::mlkem768
