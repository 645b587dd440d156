// Reading command-line values of the tools: whole numbers and listening addresses.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernway::base {

// The whole text as a number of that type, or false.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// "--listen HOST:PORT" ("[v6]:PORT" too) into host and port.
inline Status parseListen(std::string_view text, std::string& host, std::uint16_t& port) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return errorf("--listen wants HOST:PORT, got {}", text);
    std::string_view name = text.substr(0, colon);
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
    if (!parseNumber(text.substr(colon + 1), port)) return errorf("bad port in --listen {}", text);
    host = std::string(name);
    return {};
}

}  // namespace fernway::base
