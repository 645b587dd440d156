// The short identifier: hexadecimal bytes read by a formatted scan.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::config {

// Skips leading blanks, then reads pairs of hexadecimal digits until a character that cannot
// begin a pair; the rest of the text is ignored. Fails with "EOF" (empty or blank text),
// "no hex data for %x string", "unexpected EOF" (ends inside a pair) or "illegal hex digit".
base::Result<std::vector<std::uint8_t>> ScanShortID(std::string_view text);

}  // namespace fernway::config
