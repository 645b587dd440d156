/*
 * Checks a bounded map from names to decisions: a second store replaces the first, clear empties
 * it, and a full cache gives up what was used longest ago.
 */
#include "client/routing/decision_cache.h"

#include <gtest/gtest.h>

namespace fernway::client {
namespace {

TEST(DecisionCache, StoresReplacesAndClears) {
    DecisionCache cache;
    EXPECT_FALSE(cache.find("example.org"));
    cache.store("example.org", "proxy");
    cache.store("", "proxy");  // the empty key is a key like any other
    cache.store("example.org", "direct");
    EXPECT_EQ(cache.find("example.org"), "direct");
    EXPECT_EQ(cache.find(""), "proxy");
    EXPECT_EQ(cache.size(), 2u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_FALSE(cache.find("example.org"));
}

TEST(DecisionCache, StaysWithinItsBoundAndKeepsRecentlyUsedKeys) {
    DecisionCache cache(64);  // four entries in each of sixteen shards
    cache.store("hot", "block");
    for (int i = 0; i < 10000; ++i) {
        cache.store("name" + std::to_string(i), "proxy");
        // This lookup renews hot after each store, so in its shard of four the other entries are
        // older and go first.
        ASSERT_EQ(cache.find("hot"), "block") << "a key in use is never the least recently used one";
    }
    EXPECT_LE(cache.size(), 64u);
    EXPECT_GE(cache.size(), 16u);
    EXPECT_FALSE(cache.find("name0"));
    EXPECT_EQ(cache.find("name9999"), "proxy");
}

}  // namespace
}  // namespace fernway::client
