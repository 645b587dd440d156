#include "tls/signature.h"

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/rsa.h>

#include "tls/alert.h"
#include "tls/openssl_ptr.h"

namespace fernway::tls {
namespace {

enum class Kind : uint8_t { rsaPkcs1, rsaPssRsae, rsaPssPss, ecdsa, ed25519 };

struct Scheme {
    uint16_t id;
    std::string_view name;
    Kind kind;
    const char* digest;     // nullptr for Ed25519, which hashes internally
    const char* curve13;    // the curve TLS 1.3 ties an ECDSA scheme to
};

constexpr std::array<Scheme, 14> kSchemes{{
    {0x0401, "rsa_pkcs1_sha256", Kind::rsaPkcs1, "SHA256", nullptr},
    {0x0501, "rsa_pkcs1_sha384", Kind::rsaPkcs1, "SHA384", nullptr},
    {0x0601, "rsa_pkcs1_sha512", Kind::rsaPkcs1, "SHA512", nullptr},
    {0x0201, "rsa_pkcs1_sha1", Kind::rsaPkcs1, "SHA1", nullptr},
    {0x0403, "ecdsa_secp256r1_sha256", Kind::ecdsa, "SHA256", "prime256v1"},
    {0x0503, "ecdsa_secp384r1_sha384", Kind::ecdsa, "SHA384", "secp384r1"},
    {0x0603, "ecdsa_secp521r1_sha512", Kind::ecdsa, "SHA512", "secp521r1"},
    {0x0203, "ecdsa_sha1", Kind::ecdsa, "SHA1", nullptr},
    {0x0804, "rsa_pss_rsae_sha256", Kind::rsaPssRsae, "SHA256", nullptr},
    {0x0805, "rsa_pss_rsae_sha384", Kind::rsaPssRsae, "SHA384", nullptr},
    {0x0806, "rsa_pss_rsae_sha512", Kind::rsaPssRsae, "SHA512", nullptr},
    {0x0807, "ed25519", Kind::ed25519, nullptr, nullptr},
    {0x0809, "rsa_pss_pss_sha256", Kind::rsaPssPss, "SHA256", nullptr},
    {0x080a, "rsa_pss_pss_sha384", Kind::rsaPssPss, "SHA384", nullptr},
}};

const Scheme* findScheme(uint16_t id) {
    for (const auto& s : kSchemes)
        if (s.id == id) return &s;
    return nullptr;
}

bool keyFits(EVP_PKEY* key, const Scheme& s, bool tls13) {
    switch (s.kind) {
    case Kind::rsaPkcs1:
    case Kind::rsaPssRsae: return EVP_PKEY_is_a(key, "RSA");
    case Kind::rsaPssPss: return EVP_PKEY_is_a(key, "RSA-PSS");
    case Kind::ed25519: return EVP_PKEY_is_a(key, "ED25519");
    case Kind::ecdsa: {
        if (!EVP_PKEY_is_a(key, "EC")) return false;
        if (!tls13) return true;
        if (!s.curve13) return false;
        char curve[64] = {};
        size_t n = 0;
        return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &n) == 1 &&
               std::string_view(curve, n) == s.curve13;
    }
    }
    return false;
}

}  // namespace

std::string signatureSchemeName(uint16_t scheme) {
    if (const auto* s = findScheme(scheme)) return fmt::format("{} (0x{:04x})", s->name, scheme);
    return fmt::format("0x{:04x}", scheme);
}

std::vector<uint8_t> certificateVerifyContent(std::span<const uint8_t> transcriptHash) {
    constexpr std::string_view context = "TLS 1.3, server CertificateVerify";
    std::vector<uint8_t> out(64 + context.size() + 1 + transcriptHash.size(), 0x20);
    auto at = std::copy(context.begin(), context.end(), out.begin() + 64);
    *at++ = 0;
    std::copy(transcriptHash.begin(), transcriptHash.end(), at);
    return out;
}

base::Status verifySignature(EVP_PKEY* key, uint16_t scheme, std::span<const uint8_t> content,
                             std::span<const uint8_t> signature, bool tls13) {
    const Scheme* s = findScheme(scheme);
    if (!s) return tlsError(Alert::illegalParameter, "unknown signature scheme 0x{:04x}", scheme);
    if (tls13 && (s->kind == Kind::rsaPkcs1 || std::string_view(s->digest ? s->digest : "") == "SHA1"))
        return tlsError(Alert::illegalParameter, "{} is not allowed in TLS 1.3", signatureSchemeName(scheme));
    if (!keyFits(key, *s, tls13))
        return tlsError(Alert::illegalParameter, "{} does not fit the certificate's key", signatureSchemeName(scheme));

    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (!ctx || EVP_DigestVerifyInit_ex(ctx.get(), &pctx, s->digest, nullptr, nullptr, key, nullptr) != 1)
        return tlsError(Alert::internalError, "signature verification setup failed");
    if (s->kind == Kind::rsaPssRsae || s->kind == Kind::rsaPssPss) {
        // RFC 8446: the salt is as long as the digest.
        if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) != 1)
            return tlsError(Alert::internalError, "RSA-PSS setup failed");
    }
    if (EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), content.data(), content.size()) != 1)
        return tlsError(Alert::decryptError, "bad {} signature", signatureSchemeName(scheme));
    return {};
}

}  // namespace fernway::tls
