// Small text helpers shared by the parsers and the error texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fernway::base {

// The value of one hexadecimal digit of either case, or -1.
int hexDigitValue(char c);

// Appends the byte as two lower-case hexadecimal digits.
void appendHex(std::string& out, std::uint8_t byte);

// The text in double quotes with Go-style escapes (\n, \t, \", \\, \xNN for bytes that are not
// valid printable UTF-8), as error texts quote outside input with %q.
std::string quoted(std::string_view text);

std::string toLower(std::string_view text);

// The text without the white space (space, tab, CR, LF, VT, FF) at either end.
std::string_view trimSpace(std::string_view text);

}  // namespace fernway::base
