/*
 * Sets the protocol floor, key exchange groups and ticket policy on the SSL_CTX, then settles
 * where the certificate comes from: each connection, a self-signed one made here, or files. It has
 * to run before connections are created from the context, since an SSL object takes its settings
 * from the context at creation. Failures come back with the text of libssl's error queue.
 */
#include "tls_context.h"

#include <arpa/inet.h>

#include <memory>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "reality_certificate.h"

namespace fernway::server {
namespace {

// Makes a C free function part of the pointer's type, so early returns release the object and no
// function pointer is stored.
template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;

// Takes the oldest queued error and removes it; with an empty queue the text stays "unknown
// error".
base::Error opensslError(std::string_view what) {
    char text[256] = "unknown error";
    if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
    return base::errorf("{}: {}", what, text);
}

bool isIpLiteral(const std::string& name) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. Only whether parsing
    // succeeds matters.
    unsigned char buffer[16];
    return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

// A self-signed ECDSA P-256 certificate naming every configured name (DNS or IP entries).
base::Status useSelfSigned(SSL_CTX* ctx, const std::vector<std::string>& names) {
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return opensslError("failed to make a key");
    X509Ptr cert(X509_new());
    if (!cert) return opensslError("failed to make a certificate");

    X509_set_version(cert.get(), X509_VERSION_3);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the DER integer within 16 bytes: a first byte of 0xff becomes
    // 0x7f and needs no leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert.get()));
    BN_free(serialNumber);
    // Starting a day in the past lets clients whose clocks run behind accept the certificate.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365L * 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());

    X509_NAME* subject = X509_get_subject_name(cert.get());
    // `names` must not be empty, as the first one becomes the common name.
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(names.front().c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), subject);

    std::string altNames;
    for (const auto& name : names) {
        if (!altNames.empty()) altNames += ',';
        altNames += (isIpLiteral(name) ? "IP:" : "DNS:") + name;
    }
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, altNames.c_str());
    if (!extension) return opensslError("failed to name the certificate");
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);

    // Signing comes last because the signature covers the fields set above; a later change would
    // invalidate it.
    if (!X509_sign(cert.get(), key.get(), EVP_sha256())) return opensslError("failed to sign the certificate");
    // The context takes its own references to certificate and key, so the local pointers may
    // release theirs on return.
    if (SSL_CTX_use_certificate(ctx, cert.get()) != 1) return opensslError("failed to use the certificate");
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) return opensslError("failed to use the key");
    return {};
}

}  // namespace

base::Status configureTls(boost::asio::ssl::context& context, const Options& options) {
    SSL_CTX* ctx = context.native_handle();
    SSL_CTX_set_min_proto_version(ctx, options.tls13Only ? TLS1_3_VERSION : TLS1_2_VERSION);
    // Browsers offer these groups; P-384 too so every preset finds a share or a retry.
    SSL_CTX_set1_groups_list(ctx, "X25519:P-256:P-384");
    // TLS 1.2 then sends no tickets, while TLS 1.3 tickets only refer to sessions the server
    // keeps.
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    // With the key proof on, each connection gets its own certificate (reality_certificate.h), so
    // the context has none that libssl could prefer to it.
    if (options.reality.enabled()) {
        // Returning here leaves the certificate and key file options unread, so `presentOn` must
        // supply a certificate before each handshake.
        SSL_CTX_set_client_hello_cb(ctx, offerEd25519ToLibssl, nullptr);
        return {};
    }
    if (options.certificateFile.empty()) return useSelfSigned(ctx, options.serverNames);
    if (SSL_CTX_use_certificate_chain_file(ctx, options.certificateFile.c_str()) != 1)
        return opensslError("failed to load " + options.certificateFile);
    // Loaded after the certificate, so libssl checks the key against it and a mismatched pair
    // fails here.
    if (SSL_CTX_use_PrivateKey_file(ctx, options.keyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        return opensslError("failed to load " + options.keyFile);
    return {};
}

}  // namespace fernway::server
