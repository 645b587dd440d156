/*
 * Turns text into the bytes of a key and back, four characters standing for three bytes.
 * PublicKeyFromBase64 runs the general decoder and then insists on exactly 32 bytes, which
 * unpadded text reaches with 43 characters besides line breaks. The functions keep no state, and
 * decoding stops at the first character that is neither in the alphabet nor a line break.
 */
#include "crypto/public_key.h"

#include <algorithm>

namespace fernway::crypto {
namespace {

int urlAlphabetValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> DecodeRawURLBase64(std::string_view text) {
    std::vector<std::uint8_t> out;
    // An upper bound, as skipped line breaks add no output: 43 characters give 43 * 3 / 4 = 32.
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int pending = 0;           // characters in the current group of four
    std::size_t lastDigit = 0; // position of the last alphabet character read
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') continue;
        const int value = urlAlphabetValue(c);
        if (value < 0) return base::errorf("illegal base64 data at input byte {}", i);
        bits = bits << 6 | static_cast<std::uint32_t>(value);
        lastDigit = i;
        if (++pending == 4) {
            out.push_back(static_cast<std::uint8_t>(bits >> 16));
            out.push_back(static_cast<std::uint8_t>(bits >> 8));
            out.push_back(static_cast<std::uint8_t>(bits));
            bits = 0;
            pending = 0;
        }
    }
    // A short last group holds six bits per character, and the bits below the last whole byte are
    // dropped: "QQ" is 16 << 6 | 16 = 1040, and 1040 >> 4 gives 0x41.
    switch (pending) {
        case 1:  // six bits cannot make a byte
            return base::errorf("illegal base64 data at input byte {}", lastDigit);
        case 2:
            out.push_back(static_cast<std::uint8_t>(bits >> 4));
            break;
        case 3:
            out.push_back(static_cast<std::uint8_t>(bits >> 10));
            out.push_back(static_cast<std::uint8_t>(bits >> 2));
            break;
    }
    return out;
}

std::string EncodeRawURLBase64(std::span<const std::uint8_t> bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = 0;
        for (std::size_t j = 0; j < 3; ++j) group = group << 8 | (j < n ? bytes[i + j] : 0);
        // n bytes need n + 1 characters, the zeros shifted in above filling up the last one: a
        // lone 0x41 becomes the group 0x410000 and then "QQ".
        for (std::size_t j = 0; j <= n; ++j) out.push_back(kAlphabet[(group >> (18 - 6 * j)) & 63]);
    }
    return out;
}

base::Result<PublicKey> PublicKeyFromBase64(std::string_view text) {
    auto decoded = DecodeRawURLBase64(text);
    if (!decoded) return base::wrapf(decoded.error(), "failed to decode public key");
    if (decoded->size() != PublicKey().size()) return base::errorf("invalid public key size: {}", decoded->size());
    PublicKey key;
    std::copy(decoded->begin(), decoded->end(), key.begin());
    return key;
}

}  // namespace fernway::crypto
