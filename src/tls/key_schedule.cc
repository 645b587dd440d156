#include "tls/key_schedule.h"

#include <array>
#include <string>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "tls/openssl_ptr.h"

namespace fernway::tls {
namespace {

EVP_KDF* kdfByName(const char* name) {
    // Fetching is a provider lookup; keep one per process like the digests.
    static EvpKdfPtr hkdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    static EvpKdfPtr tls1Prf(EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr));
    return std::string_view(name) == "HKDF" ? hkdf.get() : tls1Prf.get();
}

OSSL_PARAM octets(const char* key, std::span<const uint8_t> v) {
    return OSSL_PARAM_construct_octet_string(key, const_cast<uint8_t*>(v.data()), v.size());
}

base::Status runKdf(const char* kdf, OSSL_PARAM* params, std::span<uint8_t> out) {
    EvpKdfCtxPtr ctx(EVP_KDF_CTX_new(kdfByName(kdf)));
    if (!ctx || EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1)
        return base::errorf("{} derivation failed", kdf);
    return {};
}

}  // namespace

const EVP_MD* digestByName(const char* name) {
    static EvpMdPtr sha256(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    static EvpMdPtr sha384(EVP_MD_fetch(nullptr, "SHA384", nullptr));
    static EvpMdPtr sha512(EVP_MD_fetch(nullptr, "SHA512", nullptr));
    std::string_view n(name);
    if (n == "SHA256") return sha256.get();
    if (n == "SHA384") return sha384.get();
    if (n == "SHA512") return sha512.get();
    return nullptr;
}

base::Result<Secret> hkdfExtract(const EVP_MD* md, std::span<const uint8_t> salt, std::span<const uint8_t> ikm) {
    const size_t hashLen = EVP_MD_get_size(md);
    const std::array<uint8_t, Secret::kMax> zeros{};
    if (salt.empty()) salt = std::span(zeros).first(hashLen);
    if (ikm.empty()) ikm = std::span(zeros).first(hashLen);
    int mode = EVP_KDF_HKDF_MODE_EXTRACT_ONLY;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        octets(OSSL_KDF_PARAM_KEY, ikm),
        octets(OSSL_KDF_PARAM_SALT, salt),
        OSSL_PARAM_construct_end(),
    };
    Secret out;
    if (auto st = runKdf("HKDF", params, out.reset(hashLen)); !st) return st.error();
    return out;
}

base::Status hkdfExpandLabel(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                             std::span<const uint8_t> context, std::span<uint8_t> out) {
    // HkdfLabel: uint16 length, opaque label<7..255> = "tls13 " + label, opaque context<0..255>.
    constexpr std::string_view prefix = "tls13 ";
    std::array<uint8_t, 2 + 1 + 255 + 1 + 255> info{};
    if (label.size() + prefix.size() > 255 || context.size() > 255 || out.size() > 0xffff)
        return base::errorf("HKDF label too long");
    size_t n = 0;
    info[n++] = static_cast<uint8_t>(out.size() >> 8);
    info[n++] = static_cast<uint8_t>(out.size());
    info[n++] = static_cast<uint8_t>(prefix.size() + label.size());
    for (char c : prefix) info[n++] = static_cast<uint8_t>(c);
    for (char c : label) info[n++] = static_cast<uint8_t>(c);
    info[n++] = static_cast<uint8_t>(context.size());
    for (uint8_t c : context) info[n++] = c;
    int mode = EVP_KDF_HKDF_MODE_EXPAND_ONLY;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        octets(OSSL_KDF_PARAM_KEY, secret),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), n),
        OSSL_PARAM_construct_end(),
    };
    return runKdf("HKDF", params, out);
}

base::Result<Secret> deriveSecret(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                                  std::span<const uint8_t> transcriptHash) {
    Secret out;
    if (auto st = hkdfExpandLabel(md, secret, label, transcriptHash, out.reset(EVP_MD_get_size(md))); !st)
        return st.error();
    return out;
}

namespace {

// Derive-Secret(secret, "derived", "") feeds each Extract of the schedule.
base::Result<Secret> derivedSalt(const EVP_MD* md, std::span<const uint8_t> secret) {
    std::array<uint8_t, EVP_MAX_MD_SIZE> emptyHash{};
    unsigned int n = 0;
    if (EVP_Digest(nullptr, 0, emptyHash.data(), &n, md, nullptr) != 1) return base::errorf("hash failed");
    return deriveSecret(md, secret, "derived", std::span(emptyHash).first(n));
}

}  // namespace

base::Status KeySchedule13::enterHandshake(std::span<const uint8_t> sharedSecret) {
    auto early = hkdfExtract(md, {}, {});
    if (!early) return early.error();
    auto salt = derivedSalt(md, early->view());
    if (!salt) return salt.error();
    auto hs = hkdfExtract(md, salt->view(), sharedSecret);
    if (!hs) return hs.error();
    current = *hs;
    return {};
}

base::Result<Secret> KeySchedule13::clientHandshakeSecret(std::span<const uint8_t> helloHash) const {
    return deriveSecret(md, current.view(), "c hs traffic", helloHash);
}

base::Result<Secret> KeySchedule13::serverHandshakeSecret(std::span<const uint8_t> helloHash) const {
    return deriveSecret(md, current.view(), "s hs traffic", helloHash);
}

base::Status KeySchedule13::enterMaster() {
    auto salt = derivedSalt(md, current.view());
    if (!salt) return salt.error();
    auto master = hkdfExtract(md, salt->view(), {});
    if (!master) return master.error();
    current = *master;
    return {};
}

base::Result<Secret> KeySchedule13::clientApplicationSecret(std::span<const uint8_t> finishedHash) const {
    return deriveSecret(md, current.view(), "c ap traffic", finishedHash);
}

base::Result<Secret> KeySchedule13::serverApplicationSecret(std::span<const uint8_t> finishedHash) const {
    return deriveSecret(md, current.view(), "s ap traffic", finishedHash);
}

base::Result<Secret> finishedVerifyData13(const EVP_MD* md, std::span<const uint8_t> baseKey,
                                          std::span<const uint8_t> transcriptHash) {
    Secret finishedKey;
    if (auto st = hkdfExpandLabel(md, baseKey, "finished", {}, finishedKey.reset(EVP_MD_get_size(md))); !st)
        return st.error();
    Secret out;
    auto buf = out.reset(EVP_MD_get_size(md));
    unsigned int n = 0;
    if (!HMAC(md, finishedKey.view().data(), static_cast<int>(finishedKey.size()), transcriptHash.data(),
              transcriptHash.size(), buf.data(), &n))
        return base::errorf("HMAC failed");
    return out;
}

base::Result<Secret> nextTrafficSecret(const EVP_MD* md, std::span<const uint8_t> secret) {
    Secret out;
    if (auto st = hkdfExpandLabel(md, secret, "traffic upd", {}, out.reset(EVP_MD_get_size(md))); !st)
        return st.error();
    return out;
}

base::Status prf12(const EVP_MD* md, std::span<const uint8_t> secret, std::string_view label,
                   std::span<const uint8_t> seed, std::span<uint8_t> out) {
    std::vector<uint8_t> labelAndSeed(label.begin(), label.end());
    labelAndSeed.insert(labelAndSeed.end(), seed.begin(), seed.end());
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, const_cast<char*>(EVP_MD_get0_name(md)), 0),
        octets(OSSL_KDF_PARAM_SECRET, secret),
        octets(OSSL_KDF_PARAM_SEED, labelAndSeed),
        OSSL_PARAM_construct_end(),
    };
    return runKdf("TLS1-PRF", params, out);
}

}  // namespace fernway::tls
