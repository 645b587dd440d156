/*
 * Parses one DER certificate with OpenSSL and copies out the public key, the DNS names and the
 * common name, so the result does not depend on the parsed X509 object.
 */
#include "tls/certificate_info.h"

#include <openssl/x509v3.h>

#include "tls/alert.h"

namespace fernway::tls {
namespace {

std::string asString(const ASN1_STRING* s) {
    // The length is passed explicitly because an ASN.1 string may contain NUL bytes, which would
    // otherwise cut the name short.
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s));
}

}  // namespace

base::Result<LeafCertificate> parseLeafCertificate(std::span<const uint8_t> der) {
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 moves p past what it parsed, so a p short of the end means trailing bytes, and
    // those are refused.
    if (!cert || p != der.data() + der.size()) return tlsError(Alert::badCertificate, "unparsable leaf certificate");
    LeafCertificate out;
    // X509_get_pubkey hands back a reference of its own, which lets the key outlive cert.
    out.publicKey.reset(X509_get_pubkey(cert.get()));
    if (!out.publicKey) return tlsError(Alert::unsupportedCertificate, "leaf certificate key is not usable");

    using NamesPtr = std::unique_ptr<GENERAL_NAMES, OpensslDeleter<GENERAL_NAMES_free>>;
    NamesPtr names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
    // A null `names` (no usable subjectAltName) skips the loop and leaves dnsNames empty.
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type == GEN_DNS) out.dnsNames.push_back(asString(name->d.dNSName));
    }
    const X509_NAME* subject = X509_get_subject_name(cert.get());
    int last = -1;
    // Each search resumes after the index it is given: with CNs at entries 2 and 4, last goes -1,
    // 2, 4.
    for (int i = X509_NAME_get_index_by_NID(subject, NID_commonName, -1); i >= 0;
         i = X509_NAME_get_index_by_NID(subject, NID_commonName, i))
        last = i;
    if (last >= 0) out.commonName = asString(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, last)));
    return out;
}

}  // namespace fernway::tls
