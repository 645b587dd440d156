// Secrets and identifiers the development back end makes: tokens, passwords, user ids, keys.
// All come from the operating system's secure random source.
#pragma once

#include <cstddef>
#include <string>

namespace fernway::backend {

// `bytes` random bytes as lower-case hexadecimal.
std::string randomHex(std::size_t bytes);
// A random version-4 UUID in its canonical text.
std::string randomUuid();
// A password of letters and digits that is easy to type from a terminal.
std::string randomPassword(std::size_t length = 16);
// `bytes` random bytes in URL-safe base64 without padding.
std::string randomBase64Url(std::size_t bytes);

}  // namespace fernway::backend
