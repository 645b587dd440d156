/*
 * Converts a 32-byte pin to and from text. Parsing strips the prefix, chooses a decoder by length
 * alone and wraps either decoder's failure in one message; formatting produces a text that parsing
 * accepts.
 */
#include "config/key_pin.h"

#include <algorithm>

#include "base/text.h"
#include "crypto/public_key.h"

namespace fernway::config {
namespace {

constexpr std::string_view kPrefix = "sha256/";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Needs exactly 64 characters, since it indexes without a bounds check; the caller's length test
// provides that.
base::Result<KeyPin> fromHex(std::string_view text) {
    KeyPin pin{};
    for (std::size_t i = 0; i < pin.size(); ++i) {
        const int high = base::hexDigitValue(text[2 * i]), low = base::hexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) return base::errorf("illegal hex digit");
        pin[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return pin;
}

// For a text of nothing but '=', npos + 1 wraps to 0 and an empty string is decoded.
base::Result<KeyPin> fromBase64(std::string_view text) {
    // The URL-safe decoder reads both alphabets once '+' and '/' are mapped and padding is dropped.
    std::string urlSafe(text.substr(0, text.find_last_not_of('=') + 1));
    std::replace(urlSafe.begin(), urlSafe.end(), '+', '-');
    std::replace(urlSafe.begin(), urlSafe.end(), '/', '_');
    auto bytes = crypto::DecodeRawURLBase64(urlSafe);
    if (!bytes) return bytes.error();
    // Must precede the copy, which would run past the array for longer input.
    if (bytes->size() != KeyPin().size()) return base::errorf("{} bytes, not 32", bytes->size());
    KeyPin pin{};
    std::copy(bytes->begin(), bytes->end(), pin.begin());
    return pin;
}

}  // namespace

base::Result<KeyPin> ParseKeyPin(std::string_view text) {
    if (text.starts_with(kPrefix)) text.remove_prefix(kPrefix.size());
    // 32 bytes take 43 base64 characters, or 44 padded, so 64 can only mean hexadecimal.
    auto pin = text.size() == 2 * KeyPin().size() ? fromHex(text) : fromBase64(text);
    if (!pin) {
        return base::wrapf(pin.error(),
                           "must be the SHA-256 of the server's public key, in hexadecimal or base64");
    }
    return pin;
}

std::string FormatKeyPin(const KeyPin& pin) {
    std::string out(kPrefix);
    // Three bytes fill four characters; 32 bytes make ten full groups and a last one of two.
    for (std::size_t i = 0; i < pin.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, pin.size() - i);
        std::uint32_t group = std::uint32_t{pin[i]} << 16;
        if (n > 1) group |= std::uint32_t{pin[i + 1]} << 8;
        if (n > 2) group |= pin[i + 2];
        // n bytes need n + 1 characters: the last group has n = 2, giving three characters and one
        // '='.
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[group >> (18 - 6 * k) & 63] : '=';
    }
    return out;
}

}  // namespace fernway::config
