/*
 * Checks the decoding of public keys from unpadded URL-safe base64, the matching encoder, and the
 * exact messages for refused texts. The key with bytes counting up from zero links the tests: it
 * is decoded, encoded back to the same text, and then damaged in various ways for the refusals.
 */
#include "crypto/public_key.h"

#include <gtest/gtest.h>

namespace fernway::crypto {
namespace {

// 32 bytes 0x00..0x1f in URL-safe base64 without padding.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(PublicKeyFromBase64, DecodesTheUnpaddedUrlSafeForm) {
    auto key = PublicKeyFromBase64(kKey);
    ASSERT_TRUE(key.ok()) << key.error().text();
    for (std::size_t i = 0; i < key->size(); ++i) EXPECT_EQ((*key)[i], i);

    // Line breaks inside the text are skipped.
    auto wrapped = PublicKeyFromBase64("AAECAwQFBgcICQoLDA0O\r\nDxAREhMUFRYXGBkaGxwdHh8\n");
    ASSERT_TRUE(wrapped.ok());
    EXPECT_EQ(*wrapped, *key);

    // Characters 62 and 63 of the alphabet are "-" and "_".
    auto high = PublicKeyFromBase64("-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_-_8");
    ASSERT_TRUE(high.ok());
    // The characters "-" and "_" stand for 62 and 63, so the bits begin 111110 111111, which puts
    // 0xfb in the first byte.
    EXPECT_EQ((*high)[0], 0xfb);
    EXPECT_EQ((*high)[1], 0xff);
}

TEST(EncodeRawURLBase64, IsTheFormTheDecoderReads) {
    std::vector<std::uint8_t> key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(EncodeRawURLBase64(key), kKey);
    // Two bytes fill two characters and leave four bits, 1111, which are padded with zeros to 60,
    // the character "8".
    EXPECT_EQ(EncodeRawURLBase64(std::vector<std::uint8_t>{0xfb, 0xff}), "-_8");
    EXPECT_EQ(EncodeRawURLBase64({}), "");
    // Lengths 0 to 7 cover each remainder after division by three, and so each possible size of
    // the last group.
    for (std::size_t n = 0; n < 8; ++n) {
        std::vector<std::uint8_t> bytes(n, 0xa5);
        EXPECT_EQ(DecodeRawURLBase64(EncodeRawURLBase64(bytes)).value(), bytes) << n;
    }
}

TEST(PublicKeyFromBase64, RefusesWithExactTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::string key = kKey;
    // Padding and the standard alphabet's "+" and "/" are refused at their own offset. Lengths
    // show the rest: 44 characters decode to 33 bytes and 42 to 31, with the leftover bits
    // ignored. A text of 41 leaves one lone character of 6 bits, too few for a byte, so offset 40
    // is reported. Empty text decodes without error and fails only on size.
    const Case cases[] = {
        {key + "=", "failed to decode public key: illegal base64 data at input byte 43"},
        {"+" + key.substr(1), "failed to decode public key: illegal base64 data at input byte 0"},
        {key.substr(0, 10) + "/" + key.substr(11), "failed to decode public key: illegal base64 data at input byte 10"},
        {key + "A", "invalid public key size: 33"},
        {key.substr(0, 42), "invalid public key size: 31"},
        {key.substr(0, 41), "failed to decode public key: illegal base64 data at input byte 40"},
        {"", "invalid public key size: 0"},
    };
    for (const auto& c : cases) {
        auto decoded = PublicKeyFromBase64(c.text);
        ASSERT_FALSE(decoded.ok()) << c.text;
        EXPECT_EQ(decoded.error().text(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace fernway::crypto
