// The certificate that proves the server holds the key: an Ed25519 leaf whose signature field is
// HMAC-SHA512(auth key, its public key), built here by hand, against every near miss.
#include "reality/key_proof.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "support/tls_scripted_server.h"
#include "unit/tls/fingerprint_helpers.h"

namespace fernway::reality {
namespace {

using Bytes = std::vector<uint8_t>;

// Keys made from different fill bytes differ in all 32 bytes, which is all the tests need: 7
// against 8 for the certificates, 1 against 2 for the notes.
tls::Secret authKeyOf(uint8_t fill) {
    const Bytes bytes(32, fill);
    return tls::Secret(bytes);
}

// The test identity's certificate with its last 64 bytes (the signature's bits) replaced by
// HMAC-SHA512(key, the Ed25519 public key), computed here with libcrypto.
Bytes withProof(const tls::test::TestIdentity& id, const tls::Secret& key) {
    std::array<uint8_t, 32> publicKey{};
    // Both an input and an output: the call reads the room available here and writes back the
    // length of the key.
    size_t size = publicKey.size();
    EVP_PKEY_get_raw_public_key(id.key.get(), publicKey.data(), &size);
    std::array<uint8_t, 64> mac{};
    size_t macSize = 0;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA512", nullptr, key.view().data(), key.size(), publicKey.data(),
              publicKey.size(), mac.data(), mac.size(), &macSize);
    // Works on a copy, so the identity keeps its real signature, which a later case needs. The
    // length stays the same and the signed part is not touched, so the result still parses as a
    // certificate.
    Bytes der = id.der;
    std::copy(mac.begin(), mac.end(), der.end() - 64);
    return der;
}

TEST(CertificateProvesKey, OnlyTheMacOfItsOwnEd25519KeyUnderTheAuthKey) {
    const auto ed25519 = tls::test::makeIdentity("ED25519");
    const tls::Secret key = authKeyOf(7);
    const Bytes proving = withProof(ed25519, key);
    EXPECT_TRUE(certificateProvesKey(proving, key));

    // The last byte of the certificate lies inside the MAC, so this changes the proof and leaves
    // the key and the structure as they were.
    Bytes flipped = proving;
    flipped.back() ^= 0x01;
    const auto otherEd25519 = tls::test::makeIdentity("ED25519");
    const Bytes otherKeysMac = withProof(otherEd25519, key);
    Bytes borrowed = ed25519.der;  // another key's MAC under the same auth key
    std::copy(otherKeysMac.end() - 64, otherKeysMac.end(), borrowed.end() - 64);
    // Each entry spoils one condition of the certificate accepted above: the auth key, the MAC,
    // the key it covers, the key type or the length. A failure therefore names the check that was
    // lost.
    const struct {
        const char* why;
        Bytes der;
        tls::Secret key;
    } refused[] = {
        {"another auth key", proving, authKeyOf(8)},
        {"one bit of the MAC off", flipped, key},
        {"a MAC for another key", borrowed, key},
        {"a real Ed25519 signature", ed25519.der, key},
        {"not Ed25519", tls::test::makeIdentity("P-256").der, key},
        {"cut short", Bytes(proving.begin(), proving.end() - 1), key},
        {"trailing bytes",
         [&] {
             // Builds the longer copy in place. The certificate inside it is intact, so the
             // refusal shows that the input has to end exactly where the certificate does.
             Bytes v = proving;
             v.push_back(0);
             return v;
         }(),
         key},
        {"no certificate", Bytes{}, key},
    };
    for (const auto& c : refused) EXPECT_FALSE(certificateProvesKey(c.der, c.key)) << c.why;
}

TEST(SessionNote, RoundTripsAndOpensOnlyUnderItsKey) {
    SessionNote note;
    note.version = {2, 6, 2};
    note.unixTime = 0x01020304;
    note.shortId = {0xab, 0xcd};
    // The 16 bytes read 02 06 02 for the version, 00, then 01 02 03 04 for the time with its high
    // byte first, then ab cd and six zeros, which pad the short id to eight bytes.
    EXPECT_EQ(tls::test::toHex(note.encode()), "0206020001020304abcd000000000000");
    const auto decoded = SessionNote::decode(note.encode());
    EXPECT_EQ(decoded.version, note.version);
    EXPECT_EQ(decoded.unixTime, note.unixTime);
    // The decoded short id equals the one put in, so the padding of the encoded form makes no
    // difference when two notes are compared.
    EXPECT_EQ(decoded.shortId, note.shortId);

    std::array<uint8_t, 32> random{};
    random.fill(0x42);
    const Bytes hello(300, 0x11);
    // The note is sealed together with the hello's random and the hello's bytes, and opening it
    // takes the same values again. The checks below change one input at a time.
    auto id = sealNote(authKeyOf(1), random, hello, note);
    ASSERT_TRUE(id.ok());
    auto opened = openNote(authKeyOf(1), random, hello, *id);
    ASSERT_TRUE(opened.ok()) << opened.error().text();
    EXPECT_EQ(opened->unixTime, note.unixTime);
    EXPECT_FALSE(openNote(authKeyOf(2), random, hello, *id).ok());
    // The key is the right one again, so this refusal can come only from the changed byte of the
    // random.
    random[31] ^= 1;  // the nonce
    EXPECT_FALSE(openNote(authKeyOf(1), random, hello, *id).ok());
}

}  // namespace
}  // namespace fernway::reality
