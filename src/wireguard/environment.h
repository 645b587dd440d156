// What the engine takes from the world besides bytes and time: the wall-clock timestamp of
// initiations, ephemeral keys and random bytes. Tests fix them to make the bytes reproducible.
#pragma once

#include <chrono>
#include <functional>
#include <span>

#include "wireguard/bytes.h"

namespace fernway::wireguard {

// The TAI64N label of a moment: 2^62 + 10 + seconds since 1970, then the nanoseconds, big-endian.
Timestamp tai64n(std::chrono::system_clock::time_point moment);

struct Environment {
    std::function<Timestamp()> timestamp;
    std::function<Key()> ephemeralKey;
    std::function<void(std::span<std::uint8_t>)> random;

    // The system clock as TAI64N, keys and bytes from the secure random source.
    static Environment system();
};

}  // namespace fernway::wireguard
