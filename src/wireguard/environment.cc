/*
 * Connects the engine to the real clock and to libcrypto's random generator. The default
 * environment bundles three callables: a fresh wall-clock label, a clamped ephemeral key and a
 * plain random fill. The key callable draws its bytes through the same fill function before
 * clamping them.
 */
#include "wireguard/environment.h"

#include <chrono>
#include <cstdlib>

#include <openssl/rand.h>

#include "wireguard/keys.h"

namespace fernway::wireguard {
namespace {

void secureRandom(std::span<std::uint8_t> out) {
    // Without randomness no key is safe to use: there is nothing sensible to go on with.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) std::abort();
}

}  // namespace

Timestamp tai64n(std::chrono::system_clock::time_point moment) {
    const auto since = moment.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    // The label has one-second steps, so 1 s and 5 ns after the epoch gives 0x400000000000000b,
    // followed by the four bytes 00 00 00 05.
    const std::uint64_t label = 0x400000000000000aULL + static_cast<std::uint64_t>(seconds.count());
    Timestamp out{};
    // Most significant byte first: the shift runs 56, 48, down to 0.
    for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(label >> (56 - 8 * i));
    const auto n = static_cast<std::uint32_t>(nanos.count());
    for (int i = 0; i < 4; ++i) out[8 + i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return out;
}

Environment Environment::system() {
    return Environment{
        [] { return tai64n(std::chrono::system_clock::now()); },
        [] {
            Key key{};
            secureRandom(key);
            clampPrivateKey(key);
            return key;
        },
        secureRandom,
    };
}

}  // namespace fernway::wireguard
