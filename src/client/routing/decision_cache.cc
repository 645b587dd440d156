/*
 * Keeps a bounded map from key to decision, split by key hash into shards that each pair a recency
 * list with an index into it. Under the shard's mutex, find and store both move the entry they
 * touch to the front, which leaves the eviction candidate at the back.
 */
#include "client/routing/decision_cache.h"

#include <functional>

namespace fernway::client {

// The default 65536 gives 4096 entries per shard; a capacity below 16 still gives one each.
DecisionCache::DecisionCache(std::size_t capacity) : perShard(std::max<std::size_t>(1, capacity / kShards)) {}

DecisionCache::Shard& DecisionCache::shardFor(std::string_view key) {
    return shards[std::hash<std::string_view>{}(key) % kShards];
}

std::optional<std::string> DecisionCache::find(std::string_view key) {
    Shard& shard = shardFor(key);
    std::lock_guard lock(shard.mutex);
    const auto hit = shard.index.find(key);
    if (hit == shard.index.end()) return std::nullopt;
    // Splicing relinks the node without invalidating its iterator, so the index needs no update.
    shard.recency.splice(shard.recency.begin(), shard.recency, hit->second);
    return hit->second->second;
}

void DecisionCache::store(std::string_view key, std::string_view decision) {
    Shard& shard = shardFor(key);
    std::lock_guard lock(shard.mutex);
    if (const auto hit = shard.index.find(key); hit != shard.index.end()) {
        hit->second->second = decision;
        shard.recency.splice(shard.recency.begin(), shard.recency, hit->second);
        return;
    }
    if (shard.index.size() >= perShard) {
        // The index entry goes first because its key views the string that pop_back destroys.
        shard.index.erase(shard.recency.back().first);
        shard.recency.pop_back();
    }
    shard.recency.emplace_front(std::string(key), std::string(decision));
    // The key must view the list's own copy, as the caller's text may not outlive the call.
    shard.index.emplace(shard.recency.front().first, shard.recency.begin());
}

void DecisionCache::clear() {
    for (Shard& shard : shards) {
        std::lock_guard lock(shard.mutex);
        shard.index.clear();
        shard.recency.clear();
    }
}

// Shards are locked one after another, so under concurrent writes the total is no single moment's
// count.
std::size_t DecisionCache::size() const {
    std::size_t total = 0;
    for (const Shard& shard : shards) {
        std::lock_guard lock(shard.mutex);
        total += shard.index.size();
    }
    return total;
}

}  // namespace fernway::client
