/*
 * Handles text byte by byte and without regard to the locale, for hexadecimal, quoting, case and
 * trimming. Quoting walks its input once and runs the UTF-8 check at each byte from 0x80 up that
 * it reaches, then either copies a valid sequence whole or escapes that byte.
 */
#include "base/text.h"

#include <fmt/format.h>

namespace fernway::base {
namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0 when it is not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    // Bytes 0x80 to 0xc1 give 0, since they are continuation bytes or could only begin an overlong
    // form. Leads above 0xf4 come out as 3 here and are refused by the next check.
    std::size_t length = lead >= 0xf0 && lead <= 0xf4 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc2 && lead < 0xe0 ? 2 : 0;
    if (length == 0 || lead > 0xf4 || i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    std::uint32_t first = byte(i + 1);
    if (lead == 0xe0 && first < 0xa0) return 0;  // overlong
    if (lead == 0xed && first >= 0xa0) return 0;  // surrogate
    if (lead == 0xf0 && first < 0x90) return 0;  // overlong
    if (lead == 0xf4 && first >= 0x90) return 0;  // beyond U+10FFFF
    return length;
}

}  // namespace

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void appendHex(std::string& out, std::uint8_t byte) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0f];
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (std::size_t length = utf8SequenceLength(text, i)) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                // Only the lead byte is consumed, so scanning resumes at the very next one: the
                // bytes e2 28 become \xe2 followed by a plain "(".
                out += fmt::format("\\x{:02x}", c);
                ++i;
            }
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out += static_cast<char>(c);
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string toLower(std::string_view text) {
    std::string out(text);
    // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string_view trimSpace(std::string_view text) {
    const auto blank = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(blank);
    // Blank or empty text must leave here, because substr() throws when given npos as its start.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blank) - first + 1);
}

}  // namespace fernway::base
