#include "replay_cache.h"

#include <algorithm>
#include <cstring>

#include <openssl/rand.h>

namespace fernway::server {
namespace {

std::array<std::uint64_t, 5> randomKeys() {
    std::array<std::uint64_t, 5> keys{};
    // Without the random source the keys stay fixed: look-ups may slow down, never go wrong.
    (void)RAND_bytes(reinterpret_cast<unsigned char*>(keys.data()), sizeof keys);
    return keys;
}

}  // namespace

// Multilinear hashing over the salt's four 64-bit words: collisions depend on keys the client never sees.
std::size_t ReplayCache::SaltHash::operator()(const zaduza::Salt& salt) const {
    std::uint64_t value = keys[0];
    for (std::size_t i = 0; i < 4; ++i) {
        std::uint64_t word;
        std::memcpy(&word, salt.data() + 8 * i, sizeof word);
        value += (word ^ keys[i + 1]) * (keys[i + 1] | 1);
        value ^= value >> 29;
    }
    return static_cast<std::size_t>(value);
}

ReplayCache::ReplayCache(std::size_t capacity) : limit(capacity), seen(0, SaltHash{randomKeys()}) {}

base::Status ReplayCache::remember(const zaduza::Salt& salt, std::int64_t expiry, std::int64_t now) {
    std::lock_guard lock(mu);
    forgetExpired(now);
    if (expiry < latest) return base::errorf("packet older than the replay window");
    if (seen.contains(salt)) return base::errorf("replayed packet");
    if (seen.size() >= limit) return base::errorf("too many recent packets to check for replays");
    seen.insert(salt);
    byExpiry.emplace(expiry, salt);
    return {};
}

std::size_t ReplayCache::size() const {
    std::lock_guard lock(mu);
    return seen.size();
}

void ReplayCache::forgetExpired(std::int64_t now) {
    latest = std::max(latest, now);
    while (!byExpiry.empty() && byExpiry.top().first < latest) {
        seen.erase(byExpiry.top().second);
        byExpiry.pop();
    }
}

}  // namespace fernway::server
