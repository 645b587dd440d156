/*
 * Wraps libcrypto's digest and MAC interfaces so that callers get fixed-size arrays and no error
 * to handle. Each call makes its own context and feeds the parts in order, while the fetched
 * algorithms are kept in statics for the life of the process. A failed libcrypto step ends the
 * process instead of returning a partial result.
 */
#include "wireguard/hash.h"

#include <cstdlib>
#include <memory>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "tls/openssl_ptr.h"

namespace fernway::wireguard {
namespace {

using MdCtx = tls::EvpMdCtxPtr;
using MacCtx = tls::EvpMacCtxPtr;

// Fetched once: the algorithms are immutable and safe to share between threads.
const EVP_MD* blake2s() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
    return md;
}
EVP_MAC* macAlgorithm(const char* name) { return EVP_MAC_fetch(nullptr, name, nullptr); }

// A primitive the protocol cannot run without is missing from libcrypto: nothing can go on.
void require(bool ok) {
    if (!ok) std::abort();
}

// N must match the output size the algorithm is set up for; a different written length aborts.
template <std::size_t N>
std::array<std::uint8_t, N> runMac(EVP_MAC* algorithm, ByteView key, const OSSL_PARAM* params,
                                   std::initializer_list<ByteView> parts) {
    MacCtx ctx(EVP_MAC_CTX_new(algorithm));
    require(ctx && EVP_MAC_init(ctx.get(), key.data(), key.size(), params) == 1);
    for (auto part : parts) require(EVP_MAC_update(ctx.get(), part.data(), part.size()) == 1);
    std::array<std::uint8_t, N> out{};
    size_t written = 0;
    require(EVP_MAC_final(ctx.get(), out.data(), &written, out.size()) == 1 && written == N);
    return out;
}

}  // namespace

Hash hash(std::initializer_list<ByteView> parts) {
    MdCtx ctx(EVP_MD_CTX_new());
    require(ctx && blake2s() && EVP_DigestInit_ex(ctx.get(), blake2s(), nullptr) == 1);
    // No separator or length goes between parts, so {"ab", "c"} and {"abc"} hash alike. Callers
    // rely on fixed field sizes to keep inputs distinct.
    for (auto part : parts) require(EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1);
    Hash out{};
    require(EVP_DigestFinal_ex(ctx.get(), out.data(), nullptr) == 1);
    return out;
}

Mac mac(ByteView key, ByteView data) {
    static EVP_MAC* algorithm = macAlgorithm("BLAKE2SMAC");
    // BLAKE2 mixes the output length into its starting state, so this is not the first half of a
    // 32-byte MAC. The parameter stores a pointer to `size`, which must live until runMac returns.
    size_t size = 16;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    return runMac<16>(algorithm, key, params, {data});
}

Hash hmac(ByteView key, std::initializer_list<ByteView> parts) {
    static EVP_MAC* algorithm = macAlgorithm("HMAC");
    // A writable array because the parameter constructor takes a non-const pointer; the length 0
    // passed below makes it measure the string.
    char digest[] = "BLAKE2S-256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return runMac<32>(algorithm, key, params, parts);
}

}  // namespace fernway::wireguard
