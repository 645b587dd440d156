/*
 * Turns random bytes into the text forms the back end needs. Every function draws from
 * randomBytes, which ends the program when the generator fails, so callers have no error to
 * handle.
 */
#include "random_text.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <vector>

#include <openssl/rand.h>

#include "base/text.h"
#include "crypto/uuid.h"

namespace fernway::backend {
namespace {

std::vector<std::uint8_t> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // Without randomness there is nothing safe to hand out; the program cannot go on.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) std::abort();
    return bytes;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
    std::string out;
    for (std::uint8_t byte : randomBytes(bytes)) base::appendHex(out, byte);
    return out;
}

std::string randomUuid() {
    crypto::UUID::Bytes16 raw;
    const auto bytes = randomBytes(raw.size());
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    // Sets the version and variant bits that mark a version-4 UUID and keeps the other bits
    // random. 0xff becomes 0x4f in byte 6 and 0xbf in byte 8.
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0f) | 0x40);
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3f) | 0x80);
    return crypto::UUID(raw).String();
}

// The alphabet has 57 characters, so bytes from 228 up are dropped; otherwise the first 28
// characters would come up more often. Dropped bytes leave a gap, which further rounds fill.
std::string randomPassword(std::size_t length) {
    // No 0/O or 1/l/I: the password is read off a terminal and typed in.
    static constexpr std::string_view kAlphabet = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string out;
    // Rejection sampling keeps every character equally likely.
    while (out.size() < length)
        for (std::uint8_t byte : randomBytes(length))
            if (byte < 256 - 256 % kAlphabet.size() && out.size() < length) out += kAlphabet[byte % kAlphabet.size()];
    return out;
}

std::string randomBase64Url(std::size_t bytes) {
    static constexpr std::string_view kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    const auto data = randomBytes(bytes);
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::uint8_t byte : data) {
        bits = (bits << 8) | byte;
        count += 8;
        // Takes six bits at a time from the top. At most four bits stay behind, so the 32-bit
        // store never loses unread ones.
        while (count >= 6) {
            count -= 6;
            out += kDigits[(bits >> count) & 0x3f];
        }
    }
    // Pads the leftover bits with zeros on the right. The single byte 0xff gives "_w", and 32
    // bytes give 43 digits.
    if (count > 0) out += kDigits[(bits << (6 - count)) & 0x3f];
    return out;
}

}  // namespace fernway::backend
