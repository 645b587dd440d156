// The cipher suites the engine carries, and names for the ones it refuses, so an error can say
// what a server picked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace fernway::tls {

inline constexpr uint16_t kTls12 = 0x0303, kTls13 = 0x0304;

enum class Aead : uint8_t { aes128gcm, aes256gcm, chacha20poly1305 };

// TLS 1.2 suites carried here are all ECDHE; the certificate's key type is named by the suite.
enum class AuthKey : uint8_t { any, rsa, ecdsa };

struct CipherSuite {
    uint16_t id;
    std::string_view name;
    uint16_t version;    // kTls13 or kTls12
    Aead aead;
    const char* digest;  // HKDF / PRF / transcript hash, as OpenSSL names it
    AuthKey auth;
};

// A suite the engine can run, or nullptr.
const CipherSuite* findCipherSuite(uint16_t id);
// "TLS_RSA_WITH_AES_128_CBC_SHA (0x002f)" for known code points, "0x1234" otherwise.
std::string cipherSuiteName(uint16_t id);

size_t aeadKeyLength(Aead aead);
inline constexpr size_t kAeadIvLength = 12, kAeadTagLength = 16;

}  // namespace fernway::tls
