/*
 * Computes the pin of a server certificate and turns identity outcomes into text, or recognises
 * them from it.
 */
#include "reality/pin.h"

#include <memory>

#include <openssl/sha.h>
#include <openssl/x509.h>

namespace fernway::reality {

bool isIdentityRefusal(std::string_view errorText) {
    // Matches only at the start of the text, so putting words in front of either message would
    // stop it being recognised as a refusal.
    return errorText.starts_with(kIdentityChanged) || errorText.starts_with(kKeyNotProven);
}

std::string_view trustText(Trust trust) {
    switch (trust) {
        case Trust::key: return "authenticated by key";
        case Trust::pinned: return "pinned";
        case Trust::firstUse: return "first use";
        case Trust::unchecked: return "unchecked";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn when a new one is not handled.
    return "unchecked";
}

base::Result<Pin> pinOfCertificate(std::span<const std::uint8_t> der) {
    const unsigned char* cursor = der.data();
    std::unique_ptr<X509, decltype(&X509_free)> certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())),
                                                            X509_free);
    if (!certificate) return base::errorf("the server's certificate cannot be read");
    unsigned char* spki = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer, which is freed below after
    // hashing. Only the key structure is hashed, so a certificate reissued with the same key keeps
    // its pin.
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(certificate.get()), &spki);
    if (length <= 0) return base::errorf("the server's certificate has no readable public key");
    Pin pin{};
    SHA256(spki, static_cast<size_t>(length), pin.data());
    OPENSSL_free(spki);
    return pin;
}

}  // namespace fernway::reality
