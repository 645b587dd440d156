// Stored passwords: PBKDF2-HMAC-SHA256 with a random salt, written as
// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>". The settings file never holds a password.
#pragma once

#include <string>
#include <string_view>

namespace fernway::backend {

inline constexpr unsigned kPasswordIterations = 200000;

std::string hashPassword(std::string_view password, unsigned iterations = kPasswordIterations);

// False for a wrong password and for a stored text that is not one of ours. The comparison takes
// the same time wherever the hashes differ.
bool verifyPassword(std::string_view password, std::string_view stored);

}  // namespace fernway::backend
