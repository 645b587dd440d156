// BLAKE2s in the three shapes the protocol uses: plain hash, keyed 16-byte MAC and HMAC, and the
// HKDF-style chain derivation built on HMAC.
#pragma once

#include <initializer_list>

#include "wireguard/bytes.h"

namespace fernway::wireguard {

// BLAKE2s-256 over the concatenation of the parts.
Hash hash(std::initializer_list<ByteView> parts);
// Keyed BLAKE2s with a 16-byte output (mac1, mac2 and the cookie).
Mac mac(ByteView key, ByteView data);
Hash hmac(ByteView key, std::initializer_list<ByteView> parts);

// KDF_n of the handshake: n outputs chained from HMAC(key, input).
template <std::size_t N>
std::array<Hash, N> kdf(const Hash& key, ByteView input) {
    static_assert(N >= 1 && N <= 3);
    const Hash prk = hmac(key, {input});
    std::array<Hash, N> out;
    std::uint8_t counter = 1;
    out[0] = hmac(prk, {ByteView(&counter, 1)});
    for (std::size_t i = 1; i < N; ++i) {
        counter = static_cast<std::uint8_t>(i + 1);
        out[i] = hmac(prk, {out[i - 1], ByteView(&counter, 1)});
    }
    return out;
}

}  // namespace fernway::wireguard
