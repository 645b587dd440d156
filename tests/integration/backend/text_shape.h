// Checks texts against a shape: '9' a digit, 'x' a lower-case hexadecimal digit, 'a' a letter or
// digit; any other character stands for itself.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace fernway::backend::test {

inline bool hasShape(std::string_view text, std::string_view shape) {
    if (text.size() != shape.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool ok = shape[i] == '9'   ? std::isdigit(c)
                        : shape[i] == 'x' ? std::isdigit(c) || (c >= 'a' && c <= 'f')
                        : shape[i] == 'a' ? std::isalnum(c)
                                          : c == static_cast<unsigned char>(shape[i]);
        if (!ok) return false;
    }
    return true;
}

inline const std::string kTokenShape(64, 'x');
inline constexpr std::string_view kUuidShape = "xxxxxxxx-xxxx-4xxx-xxxx-xxxxxxxxxxxx";
inline constexpr std::string_view kUtcTimeShape = "9999-99-99T99:99:99Z";

}  // namespace fernway::backend::test
