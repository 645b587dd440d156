// Reading command-line values of the tools: whole numbers.
#pragma once

#include <charconv>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace fernway::base {

// The whole text as a number of that type, or false.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace fernway::base
