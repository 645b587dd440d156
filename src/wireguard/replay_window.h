// The receive counters of one session: a sliding window of the last kReplayWindow counters below
// the greatest one seen, so reordered packets are taken once and replays never.
#pragma once

#include <array>
#include <cstdint>

namespace fernway::wireguard {

// The ring holds 8192 bits; the word holding the greatest counter also holds counters above the
// window's floor, so the window itself is one word less.
inline constexpr std::uint64_t kReplayRingBits = 8192;
inline constexpr std::uint64_t kReplayWindow = kReplayRingBits - 64;

class ReplayWindow {
public:
    // True, and the counter marked as seen, when it is new and not too old. Call only for packets
    // that authenticated, so forged counters cannot move the window.
    bool accept(std::uint64_t counter);

private:
    static constexpr std::size_t kWords = kReplayRingBits / 64;

    bool testAndSet(std::uint64_t counter);

    std::array<std::uint64_t, kWords> bits{};
    std::uint64_t greatest = 0;
    bool any = false;
};

}  // namespace fernway::wireguard
