/*
 * Runs the short ID scanner over texts that yield bytes and texts that fail, comparing the exact
 * bytes or the exact error message. The split between the tables shows the rule: trailing text is
 * tolerated only after at least one complete pair.
 */
#include "config/short_id.h"

#include <gtest/gtest.h>

namespace fernway::config {
namespace {

TEST(ScanShortID, ReadsHexPairsUntilSomethingElse) {
    struct Case {
        const char* text;
        std::vector<std::uint8_t> bytes;
    };
    // Leading blanks and tabs are skipped. Scanning ends quietly when a new pair would begin with
    // a non-hex character, so "abzz" gives the single byte 0xab.
    const Case cases[] = {
        {"0123456789abcdef", {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}},
        {"ab cd", {0xab}},
        {"  \tAB", {0xab}},
        {"abzz", {0xab}},
        {"00", {0x00}},
    };
    for (const auto& c : cases) {
        auto scanned = ScanShortID(c.text);
        ASSERT_TRUE(scanned.ok()) << c.text << ": " << scanned.error().text();
        EXPECT_EQ(*scanned, c.bytes) << c.text;
    }
}

TEST(ScanShortID, RefusesWithExactTexts) {
    struct Case {
        const char* text;
        const char* error;
    };
    // A pair that has begun must be completed: "abc" runs out halfway, while "abcg" meets a bad
    // second digit, and the good byte 0xab before it does not rescue either. "zz" fails
    // differently because no pair ever began.
    const Case cases[] = {
        {"", "EOF"},
        {"   ", "EOF"},
        {"abc", "unexpected EOF"},
        {"zz", "no hex data for %x string"},
        {"ag", "illegal hex digit"},
        {"abcg", "illegal hex digit"},
    };
    for (const auto& c : cases) {
        auto scanned = ScanShortID(c.text);
        ASSERT_FALSE(scanned.ok()) << c.text;
        EXPECT_EQ(scanned.error().text(), c.error) << c.text;
    }
}

}  // namespace
}  // namespace fernway::config
