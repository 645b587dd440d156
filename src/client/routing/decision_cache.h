// Routing decisions by lookup key, read and written without the engine's lock. Bounded: each of
// its shards forgets its least recently used entry when full, and a forgotten key is simply
// decided again from the rules.
#pragma once

#include <array>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace fernway::client {

class DecisionCache {
public:
    static constexpr std::size_t kDefaultCapacity = 65536;

    explicit DecisionCache(std::size_t capacity = kDefaultCapacity);
    DecisionCache(const DecisionCache&) = delete;
    DecisionCache& operator=(const DecisionCache&) = delete;

    std::optional<std::string> find(std::string_view key);
    void store(std::string_view key, std::string_view decision);
    void clear();
    std::size_t size() const;

private:
    // Shards keep concurrent lookups from different connections off one another's mutex.
    static constexpr std::size_t kShards = 16;

    struct Shard {
        mutable std::mutex mutex;
        std::list<std::pair<std::string, std::string>> recency;  // most recently used first
        // Keys view the strings in `recency`, whose nodes never move.
        std::unordered_map<std::string_view, std::list<std::pair<std::string, std::string>>::iterator> index;
    };

    Shard& shardFor(std::string_view key);

    std::size_t perShard;
    std::array<Shard, kShards> shards;
};

}  // namespace fernway::client
