/*
 * Checks which counters ReplayWindow::accept takes and which it refuses. A table primes a fresh
 * window for each case and probes one counter at the edges, then a longer run feeds counters out
 * of order and offers them a second time.
 */
#include "wireguard/replay_window.h"

#include <gtest/gtest.h>

namespace fernway::wireguard {
namespace {

struct ReplayCase {
    const char* name;
    std::vector<std::uint64_t> before;  // counters accepted first
    std::uint64_t counter;
    bool accepted;
};

TEST(ReplayWindow, EdgesOfTheWindow) {
    constexpr std::uint64_t W = kReplayWindow;
    static_assert(W >= 2048);
    // The window reaches W - 1 back from the greatest counter: after W + 10, counter 11 lies W - 1
    // behind and is taken, while 10 lies W behind and is refused unseen.
    const ReplayCase cases[] = {
        {"first counter zero", {}, 0, true},
        {"first counter far ahead", {}, 1'000'000, true},
        {"duplicate of the greatest", {5}, 5, false},
        {"older and unseen", {5}, 3, true},
        {"older and seen", {3, 5}, 3, false},
        {"the oldest counter the window holds", {W + 10}, 11, true},
        {"just below the window", {W + 10}, 10, false},
        {"next after the greatest", {7}, 8, true},
        {"a jump wider than the window forgets the old bits", {1, W * 3}, 1, false},
        {"after a jump the new window is empty", {1, W * 3}, W * 3 - 1, true},
        {"a jump that slides part of the window keeps the rest", {W, W + 100}, W, false},
        {"a counter of a partly slid-out word is still taken", {0, 64, W + 64}, 65, true},
        {"while its neighbour that slid out is refused", {0, 64, W + 64}, 64, false},
        {"greatest counter at the top of the range", {~std::uint64_t{0} - 1}, ~std::uint64_t{0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReplayWindow window;
        for (auto n : c.before) ASSERT_TRUE(window.accept(n));
        EXPECT_EQ(window.accept(c.counter), c.accepted);
    }
}

TEST(ReplayWindow, EveryCounterOfAShuffledRunIsTakenOnce) {
    ReplayWindow window;
    std::vector<std::uint64_t> order;
    // Counters run 99 down to 0, then 199 down to 100, so none is more than 99 behind the
    // greatest, well inside a window of at least 2048.
    for (std::uint64_t base = 0; base < 4 * kReplayWindow; base += 100)
        for (std::uint64_t i = 100; i-- > 0;) order.push_back(base + i);  // each block of 100 reversed
    for (auto n : order) ASSERT_TRUE(window.accept(n)) << n;
    for (auto n : order) {
        if (order.back() - n < kReplayWindow) {
            ASSERT_FALSE(window.accept(n)) << n;
        }
    }
}

}  // namespace
}  // namespace fernway::wireguard
