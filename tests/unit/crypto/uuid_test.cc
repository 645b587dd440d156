/*
 * Pins down how UUID text is parsed and how a UUID is written back out. One fixed sixteen-byte
 * value serves both directions: the accepted spellings must parse to it, and its derived encodings
 * are compared with literal bytes. Refusals are checked by their complete error text, so a
 * reworded message fails here too.
 */
#include "crypto/uuid.h"

#include <gtest/gtest.h>

namespace fernway::crypto {
namespace {

// All sixteen bytes differ, so a swapped, dropped or repeated byte changes the outcome of a
// comparison.
const UUID kSequential(UUID::Bytes16{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc,
                                     0xdd, 0xee, 0xff});

TEST(ParseUUID, AcceptsEveryTextForm) {
    for (const char* text : {
             "00112233-4455-6677-8899-aabbccddeeff",
             "{00112233-4455-6677-8899-AABBCCDDEEFF}",
             "urn:UUID:00112233-4455-6677-8899-aabbccddeeff",
             "00112233445566778899AABBccddeeff",
         }) {
        auto parsed = ParseUUID(text);
        ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, kSequential) << text;
    }
}

TEST(ParseUUID, RefusesWithExactTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Length is judged before content: the 34-character text ends in a bad digit yet gets the
    // length error, while the 32-character one gets the format error. The text with the misplaced
    // dash still has 36 characters, so only a check of the dash positions can refuse it.
    const Case cases[] = {
        {"00112233-4455-6677-8899-aabbccddeef", "invalid UUID: invalid UUID length: 35"},
        {"", "invalid UUID: invalid UUID length: 0"},
        {"001122330-455-6677-8899-aabbccddeeff", "invalid UUID: invalid UUID format"},
        {"00112233-4455-6677-8899-aabbccddeefg", "invalid UUID: invalid UUID format"},
        {"0011223344556677889900aabbccddeefz", "invalid UUID: invalid UUID length: 34"},
        {"0011223344556677889900aabbccddez", "invalid UUID: invalid UUID format"},
        {"urn:uid::00112233-4455-6677-8899-aabbccddeeff", "invalid UUID: invalid urn prefix: \"urn:uid::\""},
        {"{00112233-4455-6677-8899_aabbccddeeff}", "invalid UUID: invalid UUID format"},
    };
    for (const auto& c : cases) {
        auto parsed = ParseUUID(c.text);
        ASSERT_FALSE(parsed.ok()) << c.text;
        EXPECT_EQ(parsed.error().text(), c.error) << c.text;
    }
}

TEST(UUID, DerivedForms) {
    EXPECT_EQ(kSequential.String(), "00112233-4455-6677-8899-aabbccddeeff");
    EXPECT_EQ(kSequential.Bytes(), std::vector<std::uint8_t>(kSequential.raw().begin(), kSequential.raw().end()));
    // The bytes of each pair trade places: 0x00, 0x11 becomes 0x11, 0x00.
    EXPECT_EQ(kSequential.CmdKey(), (std::vector<std::uint8_t>{0x11, 0x00, 0x33, 0x22, 0x55, 0x44, 0x77, 0x66, 0x99,
                                                               0x88, 0xbb, 0xaa, 0xdd, 0xcc, 0xff, 0xee}));
    // Each word takes four bytes, highest first.
    EXPECT_EQ(kSequential.ToUint32Array(), (std::array<std::uint32_t, 4>{0x00112233, 0x44556677, 0x8899aabb, 0xccddeeff}));
}

TEST(UUID, StringRoundTrips) {
    // Upper-case input must come back in lower case.
    auto parsed = ParseUUID("27848739-7E62-4138-9FD3-098A63964B6B");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->String(), "27848739-7e62-4138-9fd3-098a63964b6b");
    EXPECT_EQ(*ParseUUID(parsed->String()), *parsed);
}

}  // namespace
}  // namespace fernway::crypto
