/*
 * Serves draws of up to 256 bytes from a 4096-byte block that each thread fills and uses up on its
 * own, and larger ones straight from the generator. The threads share a fork counter, which is
 * compared with its value at the last fill before a block is used.
 */
#include "crypto/secure_random.h"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>

#include <openssl/rand.h>

namespace fernway::crypto {
namespace {

// Draws larger than this go to the generator directly.
constexpr std::size_t kLargestBlockDraw = 256;

std::atomic<std::uint64_t> forkGeneration{0};
// Registered as the child handler, so the count moves in the child alone and makes its inherited
// block stale.
void staleAfterFork() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

bool generate(std::span<std::uint8_t> out) {
    return out.empty() || RAND_bytes(out.data(), static_cast<int>(out.size())) == 1;
}

class RandomBlock {
public:
    bool take(std::span<std::uint8_t> out) {
        static const bool watchingForks = pthread_atfork(nullptr, nullptr, staleAfterFork) == 0;
        if (!watchingForks) return false;
        const std::uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
        // A draw never spans two fills: with used at 4000, a draw of 200 overwrites the remaining
        // 96 bytes.
        if (used + out.size() > bytes.size() || generation != filledIn) {
            if (!generate(bytes)) return false;
            used = 0;
            filledIn = generation;
        }
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(used), out.size(), out.begin());
        // Bytes handed out are not kept.
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(used), out.size(), 0);
        used += out.size();
        return true;
    }

private:
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t used = bytes.size();
    std::uint64_t filledIn = 0;
};

}  // namespace

bool secureRandom(std::span<std::uint8_t> out) {
    if (out.size() > kLargestBlockDraw) return generate(out);
    thread_local RandomBlock block;
    return block.take(out);
}

}  // namespace fernway::crypto
