/*
 * Scans hexadecimal pairs from left to right into bytes, testing the first character apart from
 * the loop, so "zz" is an error while "abzz" yields the single byte 0xab.
 */
#include "config/short_id.h"

#include "base/text.h"

namespace fernway::config {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

base::Result<std::vector<std::uint8_t>> ScanShortID(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i == text.size()) return base::errorf("EOF");
    if (base::hexDigitValue(text[i]) < 0) return base::errorf("no hex data for %x string");

    std::vector<std::uint8_t> bytes;
    while (i < text.size()) {
        const int high = base::hexDigitValue(text[i]);
        // A stop, not an error: "ab cd" gives one byte.
        if (high < 0) break;
        // Guards the read of text[i + 1]; "abc" fails here although "ab" was already read.
        if (i + 1 == text.size()) return base::errorf("unexpected EOF");
        const int low = base::hexDigitValue(text[i + 1]);
        if (low < 0) return base::errorf("illegal hex digit");
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
        i += 2;
    }
    return bytes;
}

}  // namespace fernway::config
