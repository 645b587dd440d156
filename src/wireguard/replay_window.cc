/*
 * Keeps one bit per receive counter in a ring of 64-bit words, zeroing each word the window enters
 * so that a bit left by a counter 8192 lower cannot pass for a replay.
 */
#include "wireguard/replay_window.h"

namespace fernway::wireguard {

bool ReplayWindow::testAndSet(std::uint64_t counter) {
    auto& word = bits[(counter / 64) % kWords];
    const std::uint64_t bit = std::uint64_t{1} << (counter % 64);
    const bool seen = (word & bit) != 0;
    word |= bit;
    return !seen;
}

bool ReplayWindow::accept(std::uint64_t counter) {
    if (!any || counter > greatest) {
        // Clear the words the window slides over: they held counters now too old to matter.
        const std::uint64_t from = any ? greatest / 64 + 1 : 0;
        const std::uint64_t to = counter / 64;
        // Going from greatest 10 to counter 200 gives from 1 and to 3, so words 1 to 3 are
        // cleared; staying within one word gives a count of 0.
        if (!any || to - from + 1 >= kWords) {
            bits.fill(0);
        } else {
            for (std::uint64_t w = from; w <= to; ++w) bits[w % kWords] = 0;
        }
        greatest = counter;
        any = true;
        return testAndSet(counter);
    }
    if (greatest - counter >= kReplayWindow) return false;
    return testAndSet(counter);
}

}  // namespace fernway::wireguard
