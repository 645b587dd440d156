/*
 * Gives a connection a certificate that carries a proof in place of its signature. One Ed25519 key
 * is made up front and reused; each presentation builds a fresh certificate around it, signs it to
 * get the right layout, and overwrites the signature bytes with a value derived from that
 * connection's auth key. The hello callback makes libssl find Ed25519 in a well-formed list of the
 * client's signature schemes, so that it can use this key.
 */
#include "reality_certificate.h"

#include <arpa/inet.h>

#include <array>
#include <vector>

#include <openssl/rand.h>
#include <openssl/tls1.h>
#include <openssl/x509v3.h>

#include "reality/key_proof.h"

namespace fernway::server {
namespace {

constexpr std::uint16_t kEd25519 = 0x0807;

// Decides between an IP and a DNS entry in the subject alternative name; 16 bytes hold either
// address form.
bool isIpLiteral(const std::string& name) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

base::Result<ProvingIdentity> ProvingIdentity::create() {
    tls::EvpPkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    if (!key) return base::errorf("failed to make an Ed25519 key");
    return ProvingIdentity(std::move(key));
}

base::Status ProvingIdentity::presentOn(SSL* ssl, const tls::Secret& authKey, const std::string& serverName) const {
    std::array<std::uint8_t, reality::kEd25519KeySize> publicKey{};
    size_t keySize = publicKey.size();
    if (EVP_PKEY_get_raw_public_key(key.get(), publicKey.data(), &keySize) != 1)
        return base::errorf("failed to read the Ed25519 key");

    tls::X509Ptr cert(X509_new());
    if (!cert) return base::errorf("failed to make a certificate");
    X509_set_version(cert.get(), X509_VERSION_3);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // With the top bit clear the serial fits in 16 encoded bytes; a set bit would cost a leading
    // zero byte to keep it positive.
    serial[0] &= 0x7f;
    tls::BignumPtr serialNumber(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(serialNumber.get(), X509_get_serialNumber(cert.get()));
    // Starting a day back lets a client whose clock runs slow still find the certificate valid.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(serverName.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);
    if (!serverName.empty()) {
        const std::string altName = (isIpLiteral(serverName) ? "IP:" : "DNS:") + serverName;
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, altName.c_str());
        if (!extension) return base::errorf("failed to name the certificate {}", serverName);
        X509_add_ext(cert.get(), extension, -1);
        X509_EXTENSION_free(extension);
    }
    // Ed25519 takes no separate digest, hence the null. Signing fills in the algorithm fields and
    // reserves the place of the signature, whose value is overwritten below.
    if (!X509_sign(cert.get(), key.get(), nullptr)) return base::errorf("failed to sign the certificate");

    // An Ed25519 signature is the last 64 bytes of the certificate's encoding: the proof takes its place.
    unsigned char* encoded = nullptr;
    const int length = i2d_X509(cert.get(), &encoded);
    // This also keeps the copy of the proof inside the buffer: with an encoding of 400 bytes, the
    // last 64 are bytes 336 to 399.
    if (length <= static_cast<int>(reality::kProofSize)) return base::errorf("failed to encode the certificate");
    std::vector<std::uint8_t> der(encoded, encoded + length);
    OPENSSL_free(encoded);
    const auto proof = reality::certificateProof(authKey, publicKey);
    std::copy(proof.begin(), proof.end(), der.end() - static_cast<std::ptrdiff_t>(proof.size()));
    const unsigned char* cursor = der.data();
    tls::X509Ptr proving(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!proving) return base::errorf("failed to read the proving certificate back");

    // The certificate goes in before the key, which libssl then checks against it. The SSL object
    // takes its own references, so proving may be freed on return.
    if (SSL_set_min_proto_version(ssl, TLS1_3_VERSION) != 1 || SSL_use_certificate(ssl, proving.get()) != 1 ||
        SSL_use_PrivateKey(ssl, key.get()) != 1)
        return base::errorf("failed to present the proving certificate");
    return {};
}

int offerEd25519ToLibssl(SSL* ssl, int*, void*) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (SSL_client_hello_get0_ext(ssl, TLSEXT_TYPE_signature_algorithms, &data, &size) != 1 || size < 4)
        return SSL_CLIENT_HELLO_SUCCESS;  // libssl refuses such a hello itself
    // A well-formed list is a 2-byte length followed by 2-byte schemes: 00 04 04 03 08 04 has a
    // listSize of 4 and a size of 6. A list that breaks this is left as it came.
    const std::size_t listSize = std::size_t{data[0]} << 8 | data[1];
    if (listSize + 2 != size || listSize % 2 != 0 || listSize == 0) return SSL_CLIENT_HELLO_SUCCESS;
    for (std::size_t i = 2; i + 1 < size; i += 2)
        if ((std::uint16_t{data[i]} << 8 | data[i + 1]) == kEd25519) return SSL_CLIENT_HELLO_SUCCESS;
    // The last scheme gives way to Ed25519 in libssl's parsed copy of the hello, which it reads
    // the offer from after this callback.
    auto* last = const_cast<unsigned char*>(data + size - 2);
    // Replacing a scheme instead of adding one keeps the list's length valid: 04 03 08 04 becomes
    // 04 03 08 07.
    last[0] = kEd25519 >> 8;
    last[1] = kEd25519 & 0xff;
    return SSL_CLIENT_HELLO_SUCCESS;
}

}  // namespace fernway::server
