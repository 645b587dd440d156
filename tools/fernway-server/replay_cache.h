// The salts of ZAduza packets the server has accepted, so that a recorded packet cannot open a
// second connection. A packet is only accepted while its timestamp is within the window, so a
// salt need only be kept until its packet's timestamp has left it; the cache holds no more.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <queue>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.h"
#include "zaduza/packet.h"

namespace fernway::server {

class ReplayCache {
public:
    // Over five hundred new connections a second across the four minutes of timestamps that the
    // window spans, in under 20 MiB.
    static constexpr std::size_t kDefaultCapacity = 1 << 17;

    explicit ReplayCache(std::size_t capacity = kDefaultCapacity);

    // Records `salt` until `expiry` (seconds, the clock of `now`). Fails when the salt is already
    // recorded; when `expiry` has passed on the latest clock reading the cache has seen (its salt
    // may have been forgotten already, even if the clock has since been set back); or when the
    // cache is full of salts that have not expired: forgetting one of those early would let its
    // packet in again, so new packets wait for room instead.
    base::Status remember(const zaduza::Salt& salt, std::int64_t expiry, std::int64_t now);

    std::size_t size() const;

private:
    // Keyed with secret random numbers: salts come from clients, and a client that could choose
    // salts sharing a bucket would make every look-up walk all of them.
    struct SaltHash {
        std::array<std::uint64_t, 5> keys;
        std::size_t operator()(const zaduza::Salt& salt) const;
    };
    using Expiry = std::pair<std::int64_t, zaduza::Salt>;

    void forgetExpired(std::int64_t now);

    const std::size_t limit;
    mutable std::mutex mu;  // guards the members below
    std::int64_t latest = INT64_MIN;  // the latest `now` seen; salts that expired before it are gone
    std::unordered_set<zaduza::Salt, SaltHash> seen;
    std::priority_queue<Expiry, std::vector<Expiry>, std::greater<>> byExpiry;  // soonest first
};

}  // namespace fernway::server
