/*
 * Hashes passwords for storage and checks them against the stored text. Both directions go through
 * derive, and the scheme, iteration count and salt travel inside the text, so changing the default
 * count leaves older entries verifiable.
 */
#include "password_hash.h"

#include <charconv>
#include <cstdint>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "base/text.h"
#include "random_text.h"

namespace fernway::backend {
namespace {

constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr std::size_t kHashBytes = 32;
// A stored iteration count above this is refused rather than spent.
constexpr unsigned kMaxIterations = 10'000'000;

std::vector<std::uint8_t> derive(std::string_view password, std::string_view salt, unsigned iterations) {
    std::vector<std::uint8_t> out(kHashBytes);
    // The salt goes in as its hexadecimal text, not as decoded bytes. Hashing and checking must
    // agree on this, or stored passwords stop matching.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                      static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data());
    return out;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    for (std::uint8_t byte : bytes) base::appendHex(out, byte);
    return out;
}

}  // namespace

std::string hashPassword(std::string_view password, unsigned iterations) {
    const std::string salt = randomHex(16);
    return fmt::format("{}${}${}${}", kScheme, iterations, salt, hex(derive(password, salt, iterations)));
}

bool verifyPassword(std::string_view password, std::string_view stored) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const auto end = stored.find('$', start);
        // For the last part end is npos, and substr cuts the huge length down to what is left.
        // "a$b" gives "a" and "b".
        parts.push_back(stored.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    unsigned iterations = 0;
    // The hash must be 64 digits long here, because the comparison below reads that many bytes
    // from both texts.
    if (parts.size() != 4 || parts[0] != kScheme || parts[3].size() != 2 * kHashBytes) return false;
    auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    // Requiring the number to fill its whole part refuses text such as "200000x".
    if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations == 0 || iterations > kMaxIterations)
        return false;
    const std::string actual = hex(derive(password, parts[2], iterations));
    return CRYPTO_memcmp(actual.data(), parts[3].data(), actual.size()) == 0;
}

}  // namespace fernway::backend
