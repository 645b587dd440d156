/*
 * Answers two questions about a cipher suite number: whether the engine can run it, and what to
 * call it in a message. findCipherSuite searches only the table of carried suites, so a non-null
 * result means the suite is supported, while cipherSuiteName tries both tables before falling back
 * to the bare number.
 */
#include "tls/cipher_suite.h"

#include <array>

#include <fmt/format.h>

namespace fernway::tls {
namespace {

// A row added here is at once reported as runnable, so its AEAD, digest and key type must already
// be handled by the engine. The TLS 1.3 rows say AuthKey::any because those suites do not fix the
// certificate's key type.
constexpr std::array kCarried{
    CipherSuite{0x1301, "TLS_AES_128_GCM_SHA256", kTls13, Aead::aes128gcm, "SHA256", AuthKey::any},
    CipherSuite{0x1302, "TLS_AES_256_GCM_SHA384", kTls13, Aead::aes256gcm, "SHA384", AuthKey::any},
    CipherSuite{0x1303, "TLS_CHACHA20_POLY1305_SHA256", kTls13, Aead::chacha20poly1305, "SHA256", AuthKey::any},
    CipherSuite{0xc02b, "TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", kTls12, Aead::aes128gcm, "SHA256", AuthKey::ecdsa},
    CipherSuite{0xc02f, "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", kTls12, Aead::aes128gcm, "SHA256", AuthKey::rsa},
    CipherSuite{0xc02c, "TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", kTls12, Aead::aes256gcm, "SHA384", AuthKey::ecdsa},
    CipherSuite{0xc030, "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", kTls12, Aead::aes256gcm, "SHA384", AuthKey::rsa},
    CipherSuite{0xcca9, "TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", kTls12, Aead::chacha20poly1305, "SHA256", AuthKey::ecdsa},
    CipherSuite{0xcca8, "TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", kTls12, Aead::chacha20poly1305, "SHA256", AuthKey::rsa},
};

struct Named {
    uint16_t id;
    std::string_view name;
};

// Suites the presets offer for camouflage but the engine does not run.
constexpr std::array<Named, 17> kRefused{{
    {0xc013, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA"},
    {0xc014, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA"},
    {0xc009, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA"},
    {0xc00a, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA"},
    {0xc023, "TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA256"},
    {0xc024, "TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA384"},
    {0xc027, "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA256"},
    {0xc028, "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA384"},
    {0xc008, "TLS_ECDHE_ECDSA_WITH_3DES_EDE_CBC_SHA"},
    {0xc012, "TLS_ECDHE_RSA_WITH_3DES_EDE_CBC_SHA"},
    {0x009c, "TLS_RSA_WITH_AES_128_GCM_SHA256"},
    {0x009d, "TLS_RSA_WITH_AES_256_GCM_SHA384"},
    {0x002f, "TLS_RSA_WITH_AES_128_CBC_SHA"},
    {0x0035, "TLS_RSA_WITH_AES_256_CBC_SHA"},
    {0x003c, "TLS_RSA_WITH_AES_128_CBC_SHA256"},
    {0x003d, "TLS_RSA_WITH_AES_256_CBC_SHA256"},
    {0x000a, "TLS_RSA_WITH_3DES_EDE_CBC_SHA"},
}};

}  // namespace

const CipherSuite* findCipherSuite(uint16_t id) {
    // Iterating by reference matters: the returned pointer must lead into the static table, where
    // it stays valid for the whole run, not to a loop copy.
    for (const auto& s : kCarried)
        if (s.id == id) return &s;
    return nullptr;
}

std::string cipherSuiteName(uint16_t id) {
    // The number is padded to four hex digits, so 0x000a does not shrink to 0xa.
    if (const auto* s = findCipherSuite(id)) return fmt::format("{} (0x{:04x})", s->name, id);
    for (const auto& s : kRefused)
        if (s.id == id) return fmt::format("{} (0x{:04x})", s.name, id);
    return fmt::format("0x{:04x}", id);
}

// AES-256 and ChaCha20 both take 32-byte keys and share the second branch; a new Aead with another
// key size would need a case of its own.
size_t aeadKeyLength(Aead aead) { return aead == Aead::aes128gcm ? 16 : 32; }

}  // namespace fernway::tls
