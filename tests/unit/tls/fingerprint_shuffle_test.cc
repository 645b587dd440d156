// What varies between connections of one preset (GREASE values, Chrome's extension order) and
// what must not (JA4, the order of the fixed-order presets).
#include <algorithm>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fingerprint_helpers.h"
#include "tls/client_hello.h"

namespace fernway::tls {
namespace {

using namespace test;

// The thresholds below lean on this count. With 16 GREASE values, a given one is missed by 200
// even draws with a chance of (15/16)^200, about 2 in a million.
constexpr int kConnections = 200;

// Each call makes a fresh builder and takes its first hello, so one call stands for one
// connection. A failure is recorded with EXPECT, because ASSERT cannot be used in a function that
// returns a value, and an empty hello comes back. Callers therefore have to check a size before
// they index into the result.
ParsedHello hello(Browser browser, std::string_view name, RandomFn random) {
    ClientHelloBuilder builder(browser, std::string(name), std::move(random));
    auto bytes = builder.first();
    EXPECT_TRUE(bytes.ok());
    auto parsed = bytes.ok() ? parseHello(*bytes) : std::nullopt;
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ParsedHello{});
}

TEST(ExtensionShuffle, ChromeMiddleVariesWhileJa4StaysConstant) {
    const std::pair<Browser, std::string> chromes[] = {
        {Browser::chrome120, "t13d1516h2_8daaf6152771_02713d6af862"},
        {Browser::chromeLatest, "t13d1516h2_8daaf6152771_d8a2da3f94cd"},
    };
    for (const auto& [browser, expectedJa4] : chromes) {
        SCOPED_TRACE(expectedJa4);
        std::set<std::vector<uint16_t>> orders;
        std::map<uint16_t, std::set<size_t>> positions;  // extension type -> wire positions seen
        std::set<std::string> ja4s;
        for (int seed = 1; seed <= kConnections; ++seed) {
            // 40 bytes of name keep every Chrome hello above the padding range.
            ParsedHello h = hello(browser, "chrome-shuffle-test-name.example.org.uk", SeededRandom(seed));
            auto types = h.types();
            // Two GREASE extensions and 16 real ones. This has to stop the test on a mismatch,
            // since cutting off both ends below needs at least two elements.
            ASSERT_EQ(types.size(), 18u);
            EXPECT_TRUE(isGrease(types.front()));
            EXPECT_TRUE(isGrease(types.back()));
            std::vector<uint16_t> middle(types.begin() + 1, types.end() - 1);
            orders.insert(middle);
            // Positions count from the first extension after the leading GREASE, so they run from
            // 0 to 15.
            for (size_t i = 0; i < middle.size(); ++i) positions[middle[i]].insert(i);
            ja4s.insert(ja4(h));
        }
        // 200 * 9 / 10 is 180 and the comparison is strict, so at least 181 distinct orders are
        // needed.
        EXPECT_GT(orders.size(), kConnections * 9 / 10) << "16! orders: repeats should be rare";
        // Comparing the whole set catches both a fingerprint that varies and one that is constant
        // but wrong.
        EXPECT_EQ(ja4s, std::set<std::string>{expectedJa4});
        // A hello that swapped one extension for another would still have 18 entries, but would
        // add a 17th key here.
        ASSERT_EQ(positions.size(), 16u);
        // Distinct orders alone could hide one extension pinned in place while the rest move, so
        // each type must be seen in at least half of the 16 slots.
        for (const auto& [type, seen] : positions)
            EXPECT_GE(seen.size(), 8u) << "extension " << type << " barely moves";
    }
}

TEST(ExtensionShuffle, FixedOrderPresetsNeverMove) {
    for (Browser browser : {Browser::firefox120, Browser::safari16, Browser::ios14, Browser::android11, Browser::edge85}) {
        std::set<std::vector<uint16_t>> orders;
        for (int seed = 1; seed <= 50; ++seed) {
            // GREASE values change with the seed and would make equal orders look different, so
            // they are dropped before comparing.
            auto types = withoutGrease(hello(browser, "example.com", SeededRandom(seed)).types());
            orders.insert(types);
        }
        EXPECT_EQ(orders.size(), 1u) << nameOf(browser).client;
    }
}

TEST(Grease, ValuesVaryAcrossConnectionsAndTheExtensionsDiffer) {
    for (Browser browser :
         {Browser::chrome120, Browser::safari16, Browser::ios14, Browser::edge85, Browser::chromeLatest}) {
        std::set<uint16_t> ciphers, groups, versions, firstExtensions, lastExtensions;
        for (int seed = 1; seed <= kConnections; ++seed) {
            ParsedHello h = hello(browser, "example.com", SeededRandom(seed));
            auto types = h.types();
            auto greaseTypes = types;
            // The erase keeps wire order, so element 0 is the earlier GREASE extension and element
            // 1 the later one.
            greaseTypes.erase(std::remove_if(greaseTypes.begin(), greaseTypes.end(), [](uint16_t t) { return !isGrease(t); }),
                              greaseTypes.end());
            // An empty hello from a failed build has no GREASE types and stops here, before the
            // cipher list is indexed.
            ASSERT_EQ(greaseTypes.size(), 2u);
            EXPECT_NE(greaseTypes[0], greaseTypes[1]);
            ciphers.insert(h.ciphers[0]);
            groups.insert(list16Of(h, 0x000a, 2).at(0));
            versions.insert(list16Of(h, 0x002b, 1).at(0));
            firstExtensions.insert(greaseTypes[0]);
            lastExtensions.insert(greaseTypes[1]);
        }
        // 16 values each; 200 connections see nearly all of them.
        for (const auto* seen : {&ciphers, &groups, &versions, &firstExtensions, &lastExtensions})
            EXPECT_GE(seen->size(), 12u) << nameOf(browser).client;
    }
}

TEST(Grease, EqualDrawsForTheTwoExtensionsAreForcedApart) {
    // Every seed byte the same: both extension slots draw 0x3a3a, the second becomes 0x2a2a.
    ParsedHello h = hello(Browser::safari16, "example.com", [](std::span<uint8_t> out) { std::fill(out.begin(), out.end(), 0x35); });
    ASSERT_FALSE(h.extensions.empty());
    // The byte 0x35 gives 0x3a: the high half stays, the low half becomes a, and the result is
    // repeated in both bytes.
    EXPECT_EQ(h.ciphers[0], 0x3a3a);
    EXPECT_EQ(h.extensions.front().type, 0x3a3a);
    // In this preset one more extension follows the second GREASE, unlike the Chrome hellos above,
    // where GREASE comes last.
    EXPECT_EQ(h.extensions[h.extensions.size() - 2].type, 0x2a2a);
}

}  // namespace
}  // namespace fernway::tls
