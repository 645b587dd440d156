/*
 * Converts between the 16 bytes of an identifier and its text. ParseUUID picks the layout by
 * length, has decodeDigits read the 36 or 32 characters that matter and puts one prefix on
 * whatever error comes back. String writes the dashed layout, which parses back to an equal value.
 */
#include "crypto/uuid.h"

#include <algorithm>
#include <iterator>

#include "base/text.h"

namespace fernway::crypto {
namespace {

constexpr std::size_t kDashPositions[] = {8, 13, 18, 23};

// Reads 32 hexadecimal digits, skipping the separators of the canonical form when `dashed`.
base::Result<UUID> decodeDigits(std::string_view text, bool dashed) {
    // Checked up front because the loop below steps over these positions without looking. The text
    // must already be 36 characters long here, which parseByLength sees to.
    if (dashed) {
        for (std::size_t pos : kDashPositions)
            if (text[pos] != '-') return base::errorf("invalid UUID format");
    }
    UUID::Bytes16 bytes{};
    std::size_t in = 0;
    for (auto& byte : bytes) {
        // Steps of two land on each dash exactly: after the pair at 6 comes 8, moved on to 9, then
        // 11 and 13.
        if (dashed && std::find(std::begin(kDashPositions), std::end(kDashPositions), in) != std::end(kDashPositions))
            ++in;
        int high = base::hexDigitValue(text[in]);
        int low = base::hexDigitValue(text[in + 1]);
        if (high < 0 || low < 0) return base::errorf("invalid UUID format");
        byte = static_cast<std::uint8_t>(high << 4 | low);
        in += 2;
    }
    return UUID(bytes);
}

base::Result<UUID> parseByLength(std::string_view text) {
    switch (text.size()) {
        case 36:
            return decodeDigits(text, true);
        case 38:
            return decodeDigits(text.substr(1, 36), true);
        case 45:
            // The prefix is nine characters, leaving 36, and may be in either case.
            if (base::toLower(text.substr(0, 9)) != "urn:uuid:")
                return base::errorf("invalid urn prefix: {}", base::quoted(text.substr(0, 9)));
            return decodeDigits(text.substr(9), true);
        case 32:
            return decodeDigits(text, false);
        default:
            return base::errorf("invalid UUID length: {}", text.size());
    }
}

}  // namespace

base::Result<UUID> ParseUUID(std::string_view text) {
    auto parsed = parseByLength(text);
    if (!parsed) return base::wrapf(parsed.error(), "invalid UUID");
    return parsed;
}

std::string UUID::String() const {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // These dashes land at text offsets 8, 13, 18 and 23, the positions decodeDigits demands.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        base::appendHex(text, bytes[i]);
    }
    return text;
}

std::vector<std::uint8_t> UUID::Bytes() const { return {bytes.begin(), bytes.end()}; }

std::vector<std::uint8_t> UUID::CmdKey() const {
    std::vector<std::uint8_t> key = Bytes();
    // Bytes 00 11 22 33 become 11 00 33 22.
    for (std::size_t i = 0; i + 1 < key.size(); i += 2) std::swap(key[i], key[i + 1]);
    return key;
}

std::array<std::uint32_t, 4> UUID::ToUint32Array() const {
    std::array<std::uint32_t, 4> words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        for (std::size_t j = 0; j < 4; ++j) words[i] = words[i] << 8 | bytes[4 * i + j];
    return words;
}

}  // namespace fernway::crypto
