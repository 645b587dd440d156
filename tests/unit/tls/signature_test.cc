/*
 * Signs one fixed message with generated keys and checks which pairs of key and signature scheme
 * are accepted under the rules of TLS 1.3 and TLS 1.2. The two tests separate two kinds of failure
 * by their alert: a signature that does not verify gives decryptError, and a scheme that does not
 * fit gives illegalParameter.
 */
#include "tls/signature.h"

#include <gtest/gtest.h>

#include "support/tls_scripted_server.h"
#include "tls/alert.h"

namespace fernway::tls {
namespace {

using test::makeIdentity;
using test::sign;

// Built once from a made-up 32-byte transcript hash. The TLS 1.2 cases sign it too, simply as
// bytes.
const std::vector<uint8_t> kContent = certificateVerifyContent(std::vector<uint8_t>(32, 0xab));

TEST(SignatureTest, VerifiesEachSchemeWithAFittingKey) {
    struct Case {
        const char* key;
        uint16_t scheme;
        bool tls13;
    };
    // The last entry pairs a P-384 key with the P-256 scheme. TLS 1.2 does not tie the scheme to a
    // curve, so it passes here, while the same pair is refused below for TLS 1.3.
    const Case cases[] = {
        {"P-256", 0x0403, true}, {"P-384", 0x0503, true}, {"RSA", 0x0804, true},  {"RSA", 0x0805, true},
        {"ED25519", 0x0807, true}, {"RSA", 0x0401, false}, {"RSA", 0x0501, false}, {"P-384", 0x0403, false},
    };
    for (const auto& c : cases) {
        const auto id = makeIdentity(c.key);
        const auto sig = sign(id.key.get(), c.scheme, kContent);
        EXPECT_TRUE(verifySignature(id.key.get(), c.scheme, kContent, sig, c.tls13).ok())
            << c.key << " " << signatureSchemeName(c.scheme);
        auto bent = sig;
        // The middle byte exists whatever the signature's length. In a 64-byte Ed25519 signature
        // it is byte 32, the start of the second half.
        bent[bent.size() / 2] ^= 1;
        auto bad = verifySignature(id.key.get(), c.scheme, kContent, bent, c.tls13);
        ASSERT_FALSE(bad.ok()) << c.key << " " << signatureSchemeName(c.scheme);
        EXPECT_EQ(alertFor(bad.error()), Alert::decryptError);
    }
}

TEST(SignatureTest, RefusesSchemesThatDoNotFit) {
    struct Case {
        const char* name;
        const char* key;
        // The two differ where the key cannot produce a signature of the claimed scheme, such as
        // ECDSA from an RSA key.
        uint16_t signedWith, claimed;
        bool tls13;
    };
    const Case cases[] = {
        {"PKCS#1 in TLS 1.3", "RSA", 0x0401, 0x0401, true},
        {"ECDSA scheme for another curve in TLS 1.3", "P-384", 0x0403, 0x0403, true},
        {"ECDSA scheme on an RSA key", "RSA", 0x0804, 0x0403, true},
        {"RSA-PSS scheme on an EC key", "P-256", 0x0403, 0x0804, false},
        {"rsa_pss_pss on an rsaEncryption key", "RSA", 0x0804, 0x0809, true},
        {"unknown scheme", "P-256", 0x0403, 0x0999, true},
    };
    for (const auto& c : cases) {
        const auto id = makeIdentity(c.key);
        // The signature is valid under signedWith, so in the cases where both schemes agree only
        // the scheme rules can cause the refusal.
        const auto sig = sign(id.key.get(), c.signedWith, kContent);
        auto st = verifySignature(id.key.get(), c.claimed, kContent, sig, c.tls13);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(alertFor(st.error()), Alert::illegalParameter) << c.name << ": " << st.error().text();
    }
}

}  // namespace
}  // namespace fernway::tls
