/*
 * Checks that a pinned key hash is read from its hexadecimal and base64 spellings, written in one
 * canonical form, and refused with a cause when it is not 32 bytes. Parsed results are compared
 * with known byte patterns, and the formatter's output is fed back to the parser.
 */
#include "config/key_pin.h"

#include <numeric>

#include <gtest/gtest.h>

namespace fernway::config {
namespace {

KeyPin counting() {
    KeyPin pin{};
    std::iota(pin.begin(), pin.end(), std::uint8_t{0});
    return pin;
}

TEST(KeyPin, EveryWrittenFormReadsTheSameKey) {
    const KeyPin expected = counting();
    // The sha256/ prefix, the base64 padding and the case of hex digits are all optional
    // variations; the fourth text even mixes cases.
    for (const char* text : {
             "sha256/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",
             "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",
             "000102030405060708090a0b0c0d0e0f101112131415161718191A1B1C1D1E1F",
             "sha256/000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         }) {
        auto pin = ParseKeyPin(text);
        ASSERT_TRUE(pin.ok()) << text << ": " << pin.error().text();
        EXPECT_EQ(*pin, expected) << text;
    }
}

TEST(KeyPin, BothBase64AlphabetsAndTheWrittenFormRoundTrip) {
    KeyPin high{};
    // Three bytes 0xfb split into the 6-bit values 62, 63, 47 and 59, which gives "+/v7". The two
    // bytes left after ten such groups give "+/s" and one padding sign.
    high.fill(0xfb);  // encodes with '+' and '/' in the standard alphabet
    const std::string written = FormatKeyPin(high);
    EXPECT_EQ(written, "sha256/+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=");
    for (const std::string& text : {written, std::string("-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s")}) {
        auto pin = ParseKeyPin(text);
        ASSERT_TRUE(pin.ok()) << text << ": " << pin.error().text();
        EXPECT_EQ(*pin, high);
    }
    EXPECT_EQ(FormatKeyPin(counting()), "sha256/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
}

TEST(KeyPin, RefusesWhatIsNotThirtyTwoBytes) {
    struct Case {
        std::string text, cause;
    };
    // A text of 64 characters is taken as hexadecimal, so the one ending in "zz" fails on a hex
    // digit although it is also valid base64. An unknown prefix is not recognised as one: "sha1/"
    // uses only base64 characters, so its 5 characters join the 43 of the key, and 48 characters
    // decode to 36 bytes.
    const Case cases[] = {
        {"", "0 bytes, not 32"},
        {"sha256/", "0 bytes, not 32"},
        {"!" + std::string(42, 'A'), "illegal base64 data at input byte 0"},
        {std::string(62, 'a') + "zz", "illegal hex digit"},
        {"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8fHw", "34 bytes, not 32"},
        {"sha1/AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "36 bytes, not 32"},
    };
    for (const auto& c : cases) {
        auto pin = ParseKeyPin(c.text);
        ASSERT_FALSE(pin.ok()) << c.text;
        EXPECT_EQ(pin.error().text(),
                  "must be the SHA-256 of the server's public key, in hexadecimal or base64: " + c.cause)
            << c.text;
    }
}

}  // namespace
}  // namespace fernway::config
