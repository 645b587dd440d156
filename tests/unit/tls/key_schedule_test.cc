/*
 * Replays a published TLS 1.3 handshake through the key schedule and compares each traffic secret,
 * then tests single derivation steps and the TLS 1.2 PRF. KeySchedule13 moves through stages:
 * enterHandshake takes the shared secret, the handshake secrets are read, enterMaster moves on,
 * and the application secrets follow. The caller passes the transcript hash for each secret. In
 * this file hex turns bytes into text and unhex does the reverse.
 */
#include "tls/key_schedule.h"

#include <gtest/gtest.h>

#include "hex.h"

namespace fernway::tls {
namespace {

using test::hex;
using test::unhex;

// RFC 8448 section 3, "Simple 1-RTT Handshake" (TLS_AES_128_GCM_SHA256, x25519).
constexpr const char* kSharedSecret = "8bd9d4e44b70e354a3942f8208004029a4efab25ea5b33ea3e6e0fd2087652f8";
// Hash of the transcript up to ServerHello, which the handshake secrets are bound to.
constexpr const char* kHelloHash = "860c06edc07858ee8e78f0e7428c58edd6b43f2ca3e6e95f02ed063cf0e1cad8";
// Hash of the transcript up to the server's Finished, which the application secrets are bound to.
constexpr const char* kServerFinishedHash = "9608102a0f1ccc6db6250b7b7e417b1a000eaada3daae4777a7686c9ff83df13";
constexpr const char* kClientHandshake = "b3eddb126e067f35a780b3abf45e2d8f3b1a950738f52e9600746a0e27a55a21";
constexpr const char* kServerHandshake = "b67b7d690cc16c4e75e54213cb2d37b4e9c912bcded9105d42befd59d391ad38";
constexpr const char* kClientApplication = "9e40646ce79a7f9dc05af8889bce6552875afa0b06df0087f792ebb7c17504a5";
constexpr const char* kServerApplication = "a11af9f05531f856ad47116b45a950328204b4f44bfb6b3a4b4f1f3fcb631643";

const EVP_MD* sha256() { return digestByName("SHA256"); }

TEST(KeyScheduleTest, EarlySecretFromNoPsk) {
    // The expected value is the extract over 32 zero bytes, so empty key material has to be
    // replaced by a hash length of zeros; HMAC over an empty message gives another digest. An
    // empty salt needs no such step, as HMAC pads its key with zeros anyway.
    auto early = hkdfExtract(sha256(), {}, {});
    ASSERT_TRUE(early.ok());
    EXPECT_EQ(hex(early->view()), "33ad0a1c607ec03b09e6cd9893680ce210adf300aa1f2660e1b22e10f170f92a");
}

TEST(KeyScheduleTest, ReproducesTheSimpleOneRttTrace) {
    KeySchedule13 ks(sha256());
    ASSERT_TRUE(ks.enterHandshake(unhex(kSharedSecret)).ok());
    auto c = ks.clientHandshakeSecret(unhex(kHelloHash));
    auto s = ks.serverHandshakeSecret(unhex(kHelloHash));
    ASSERT_TRUE(c.ok() && s.ok());
    EXPECT_EQ(hex(c->view()), kClientHandshake);
    EXPECT_EQ(hex(s->view()), kServerHandshake);

    // From here the schedule is in its last stage, so the handshake secrets were taken first.
    ASSERT_TRUE(ks.enterMaster().ok());
    auto ca = ks.clientApplicationSecret(unhex(kServerFinishedHash));
    auto sa = ks.serverApplicationSecret(unhex(kServerFinishedHash));
    ASSERT_TRUE(ca.ok() && sa.ok());
    EXPECT_EQ(hex(ca->view()), kClientApplication);
    EXPECT_EQ(hex(sa->view()), kServerApplication);
}

TEST(KeyScheduleTest, TrafficKeysAndFinishedKeysFromTheTrace) {
    struct Case {
        const char* secret;
        const char* label;
        size_t length;
        const char* expected;
    };
    const Case cases[] = {
        {kServerHandshake, "key", 16, "3fce516009c21727d0f2e4e86ee403bc"},
        {kServerHandshake, "iv", 12, "5d313eb2671276ee13000b30"},
        {kClientHandshake, "key", 16, "dbfaa693d1762c5b666af5d950258d01"},
        {kClientHandshake, "iv", 12, "5bd3c71b836e0b76bb73265f"},
    };
    for (const auto& c : cases) {
        // The size of the buffer is the length asked for. It is also part of the label that gets
        // hashed, so a 12-byte IV is not simply the start of a longer output.
        std::vector<uint8_t> out(c.length);
        ASSERT_TRUE(hkdfExpandLabel(sha256(), unhex(c.secret), c.label, {}, out).ok());
        EXPECT_EQ(hex(out), c.expected) << c.label;
    }
}

TEST(KeyScheduleTest, FinishedIsAnHmacUnderTheFinishedKey) {
    // Both calls use the same transcript hash, so only the base secret can make the two results
    // differ. No published value is compared here.
    auto a = finishedVerifyData13(sha256(), unhex(kServerHandshake), unhex(kServerFinishedHash));
    auto b = finishedVerifyData13(sha256(), unhex(kClientHandshake), unhex(kServerFinishedHash));
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a->size(), 32u);
    EXPECT_NE(hex(a->view()), hex(b->view()));
}

TEST(KeyScheduleTest, Sha384SecretsHaveItsLength) {
    KeySchedule13 ks(digestByName("SHA384"));
    // The fill bytes are arbitrary: this test looks at lengths, not values.
    ASSERT_TRUE(ks.enterHandshake(std::vector<uint8_t>(48, 7)).ok());
    auto c = ks.clientHandshakeSecret(std::vector<uint8_t>(48, 1));
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c->size(), 48u);
    // The key update step has to keep the hash length and still yield a new secret.
    auto next = nextTrafficSecret(digestByName("SHA384"), c->view());
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(next->size(), 48u);
    EXPECT_NE(hex(next->view()), hex(c->view()));
}

// RFC 5246 PRF with SHA-256: the widely published test vector (label "test label").
TEST(KeyScheduleTest, Tls12PrfSha256) {
    // SHA-256 gives 32 bytes per block, so 100 bytes take four blocks with the last one cut short.
    std::vector<uint8_t> out(100);
    ASSERT_TRUE(prf12(sha256(), unhex("9bbe436ba940f017b17652849a71db35"), "test label",
                      unhex("a0ba9f936cda311827a6f796ffd5198c"), out)
                    .ok());
    // Compares the first 16 bytes, 32 hex digits, which lie within the first block.
    EXPECT_EQ(hex(out).substr(0, 32), "e3f229ba727be17b8d122620557cd453");
}

}  // namespace
}  // namespace fernway::tls
