/*
 * Checks key agreement by known answers, by two generated shares meeting each other, and by a
 * scripted server's reply to a hybrid share. In each case a share is made first, its public part
 * goes to the other side, and agree turns the peer's public bytes into the secret. The refusal
 * tests start from well-formed keys where they can, so that the named defect is what agree
 * rejects. Here hex decodes text into bytes and toHex goes the other way.
 */
#include "tls/key_exchange.h"

#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fingerprint_helpers.h"
#include "support/tls_scripted_server.h"

namespace fernway::tls {
namespace {

using test::hex;

// RFC 7748 section 6.1.
constexpr std::string_view kAlicePrivate = "77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a";
constexpr std::string_view kAlicePublic = "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a";
constexpr std::string_view kBobPrivate = "5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb";
constexpr std::string_view kBobPublic = "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f";
// Either private key combined with the other side's public key has to give this value.
constexpr std::string_view kShared = "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742";

TEST(KeyShare, X25519KnownAnswer) {
    auto alice = KeyShare::fromX25519PrivateKey(hex(kAlicePrivate));
    auto bob = KeyShare::fromX25519PrivateKey(hex(kBobPrivate));
    ASSERT_TRUE(alice.ok() && bob.ok());
    EXPECT_EQ(test::toVector(alice->publicKey()), hex(kAlicePublic));
    EXPECT_EQ(test::toVector(bob->publicKey()), hex(kBobPublic));
    // Both directions are computed, since a fault in one import or one public key could leave the
    // other result correct.
    auto fromAlice = alice->agree(hex(kBobPublic));
    auto fromBob = bob->agree(hex(kAlicePublic));
    ASSERT_TRUE(fromAlice.ok()) << fromAlice.error().text();
    ASSERT_TRUE(fromBob.ok()) << fromBob.error().text();
    EXPECT_EQ(*fromAlice, hex(kShared));
    EXPECT_EQ(*fromBob, hex(kShared));
}

TEST(KeyShare, X25519ScalarMultiplicationVector) {  // RFC 7748 section 5.2, first vector
    // This scalar is not clamped: its first byte a5 must be used as a0 and its last byte c4 as 44.
    // The answer below is reached only if that happens on import or in agree.
    auto share = KeyShare::fromX25519PrivateKey(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"));
    ASSERT_TRUE(share.ok());
    // The peer key is the vector's u-coordinate, so agree serves as a bare scalar multiplication.
    auto out = share->agree(hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
    ASSERT_TRUE(out.ok()) << out.error().text();
    EXPECT_EQ(*out, hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));
}

// Sizes are in bytes. A NIST public key is a format byte plus X and Y, so P-256 has 1 + 2 * 32 =
// 65, and the secret is X alone. P-521 rounds 521 bits up to 66 bytes, giving 133.
struct GroupCase {
    uint16_t group;
    size_t publicSize, secretSize;
};

class KeyShareGroup : public testing::TestWithParam<GroupCase> {};

TEST_P(KeyShareGroup, GeneratedSharesAgree) {
    auto [group, publicSize, secretSize] = GetParam();
    auto a = KeyShare::generate(group);
    auto b = KeyShare::generate(group);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->group(), group);
    ASSERT_EQ(a->publicKey().size(), publicSize);
    // The local variable named group does not get in the way of group::x25519, because name lookup
    // before :: skips variables. X25519 keys are left out since they are 32 plain bytes with no
    // format byte.
    if (group != group::x25519) {
        EXPECT_EQ(a->publicKey()[0], 0x04);  // uncompressed point
    }
    // If both shares were the same key, the equality of the two secrets below would prove nothing.
    EXPECT_NE(test::toVector(a->publicKey()), test::toVector(b->publicKey()));
    auto ab = a->agree(b->publicKey());
    auto ba = b->agree(a->publicKey());
    ASSERT_TRUE(ab.ok() && ba.ok());
    // Leading zeros have to be kept. A P-521 secret has 528 bits of room for 521, so its first
    // byte is 0 or 1, and a trimmed secret would often come out short.
    EXPECT_EQ(ab->size(), secretSize);
    EXPECT_EQ(*ab, *ba);
}

TEST_P(KeyShareGroup, RefusesMalformedPeerKeys) {
    auto [group, publicSize, secretSize] = GetParam();
    auto share = KeyShare::generate(group);
    ASSERT_TRUE(share.ok());
    // The share's own public key serves as a well-formed starting point, and several of the bad
    // keys below are made from it by one change.
    std::vector<uint8_t> peer = test::toVector(share->publicKey());
    std::vector<std::vector<uint8_t>> bad = {
        {},
        std::vector<uint8_t>(peer.begin(), peer.end() - 1),  // truncated
        [&] { auto v = peer; v.push_back(0); return v; }(),  // overlong
    };
    // Any 32 bytes have the right shape for X25519, so these are refused for what they lead to.
    // Zero and one are low-order points, and a clamped scalar is a multiple of 8, which takes both
    // to the all-zero secret.
    if (group == group::x25519) {
        bad.push_back(std::vector<uint8_t>(32, 0));  // low-order point: all-zero secret
        bad.push_back(hex("0100000000000000000000000000000000000000000000000000000000000000"));
    } else {
        auto offCurve = peer;
        offCurve.back() ^= 0x01;  // Y no longer matches X
        bad.push_back(offCurve);
        auto compressed = peer;
        // The length stays that of an uncompressed point, so only the format byte is wrong.
        compressed[0] = 0x02;
        bad.push_back(compressed);
        bad.push_back(std::vector<uint8_t>(publicSize, 0));
    }
    for (const auto& key : bad) EXPECT_FALSE(share->agree(key).ok()) << "accepted " << test::toHex(key);
}

INSTANTIATE_TEST_SUITE_P(Groups, KeyShareGroup,
                         testing::Values(GroupCase{group::x25519, 32, 32}, GroupCase{group::secp256r1, 65, 32},
                                         GroupCase{group::secp384r1, 97, 48}, GroupCase{group::secp521r1, 133, 66}),
                         // Named by group: the default name would print the struct's padding bytes.
                         [](const testing::TestParamInfo<GroupCase>& param) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique. X25519, group 29, becomes group_001d.
                             return fmt::format("group_{:04x}", param.param.group);
                         });

TEST(KeyShare, HybridX25519MlKem768) {
    auto share = KeyShare::generate(group::x25519MlKem768);
    ASSERT_TRUE(share.ok()) << share.error().text();
    // An ML-KEM-768 encapsulation key of 1184 bytes plus an X25519 key of 32.
    ASSERT_EQ(share->publicKey().size(), 1216u);
    auto response = test::respondToHybridShare(share->publicKey());
    ASSERT_TRUE(response);
    // An ML-KEM-768 ciphertext of 1088 bytes plus an X25519 key of 32.
    ASSERT_EQ(response->serverShare.size(), 1120u);
    auto secret = share->agree(response->serverShare);
    ASSERT_TRUE(secret.ok()) << secret.error().text();
    // The ML-KEM secret comes first, then the X25519 one.
    EXPECT_EQ(test::toHex(*secret), test::toHex(response->mlKemSecret) + test::toHex(response->x25519Secret));

    const std::vector<uint8_t>& good = response->serverShare;
    auto lowOrder = good;
    // Only the X25519 half at the end is zeroed and the ciphertext stays good, so the refusal has
    // to come from that half. An altered ciphertext would not suit this list: ML-KEM answers it
    // with a different secret, not an error.
    std::fill(lowOrder.end() - 32, lowOrder.end(), 0);
    for (const auto& bad : std::vector<std::vector<uint8_t>>{
             {},
             std::vector<uint8_t>(good.begin(), good.end() - 1),
             [&] {
                 auto v = good;
                 v.push_back(0);
                 return v;
             }(),
             std::vector<uint8_t>(good.end() - 32, good.end()),  // an X25519 share alone
             lowOrder,
         })
        EXPECT_FALSE(share->agree(bad).ok()) << bad.size() << " bytes";
}

TEST(KeyShare, RefusesUnsupportedGroups) {
    // The braces give all values the type uint16_t, which the loop's initializer list needs in
    // order to deduce one element type. The last value is a GREASE group, which can be advertised
    // but has no key exchange behind it.
    for (uint16_t g : {uint16_t{0x0100}, uint16_t{0x0101}, uint16_t{0x0a0a}}) EXPECT_FALSE(KeyShare::generate(g).ok());
    // Two bytes where an X25519 private key needs 32.
    EXPECT_FALSE(KeyShare::fromX25519PrivateKey(hex("0102")).ok());
}

}  // namespace
}  // namespace fernway::tls
