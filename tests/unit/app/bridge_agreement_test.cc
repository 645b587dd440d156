// The page reaches App only through the typed calls of its bridge module; a call whose name or
// argument count App does not know fails only when a user reaches the control behind it. So the
// module and App's operation table must name the same operations with the same counts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/app.h"

namespace fernway::app {
namespace {

const char* const kBridgeModule = FERNWAY_SOURCE_DIR "/frontend/src/bridge/app.ts";

struct BridgeEntry {
    std::string key;
    std::string name;
    std::size_t arity;
};

// Entries of the form `Key: (...) => invoke<...>('Name', a, b)`: the arguments after the name count.
std::vector<BridgeEntry> bridgeEntries(const std::string& source) {
    static const std::regex entry(R"((\w+)\s*:\s*\([^)]*\)\s*=>\s*invoke\s*<.*?>\s*\(\s*'(\w+)'([^)]*)\))");
    std::vector<BridgeEntry> entries;
    for (std::sregex_iterator it(source.begin(), source.end(), entry), end; it != end; ++it) {
        const std::string rest = (*it)[3];
        const auto arity = static_cast<std::size_t>(std::count(rest.begin(), rest.end(), ','));
        entries.push_back({(*it)[1], (*it)[2], arity});
    }
    return entries;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

TEST(BridgeAgreement, ReadsTheArgumentsAfterTheName) {
    const auto entries = bridgeEntries(R"(
  Login: (url: string, user: string, info: Record<string, unknown>) =>
    invoke<Record<string, Answer>>('Login', url, user, info),
  Ping: () => invoke<null>('Ping'),
  Named: (x: number) => invoke<string | null>( 'Other' , x ),
)");
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "Login");
    EXPECT_EQ(entries[0].arity, 3u);
    EXPECT_EQ(entries[1].arity, 0u);
    EXPECT_EQ(entries[2].key, "Named");
    EXPECT_EQ(entries[2].name, "Other");
    EXPECT_EQ(entries[2].arity, 1u);
}

TEST(BridgeAgreement, ThePageAndAppNameTheSameOperationsWithTheSameCounts) {
    std::ifstream file(kBridgeModule);
    ASSERT_TRUE(file) << "cannot read " << kBridgeModule;
    std::stringstream source;
    source << file.rdbuf();
    const auto entries = bridgeEntries(source.str());
    ASSERT_FALSE(entries.empty()) << "no `Name: (...) => invoke<...>('Name', ...)` entries in " << kBridgeModule;

    std::map<std::string, std::size_t> page, app;
    std::vector<std::string> misnamed;
    for (const auto& e : entries) {
        page[e.name] = e.arity;
        if (e.key != e.name) misnamed.push_back(e.key + " calls " + e.name);
    }
    for (const auto& op : App::OperationTable()) app[op.name] = op.arity;

    std::vector<std::string> pageOnly, appOnly, counts;
    for (const auto& [name, arity] : page) {
        if (!app.contains(name))
            pageOnly.push_back(name);
        else if (app[name] != arity)
            counts.push_back(name + " (page " + std::to_string(arity) + ", App " + std::to_string(app[name]) + ")");
    }
    for (const auto& [name, arity] : app)
        if (!page.contains(name)) appOnly.push_back(name);

    EXPECT_THAT(pageOnly, testing::IsEmpty()) << "called by the page but not operations of App: " << joined(pageOnly);
    EXPECT_THAT(appOnly, testing::IsEmpty()) << "operations of App missing from " << kBridgeModule << ": "
                                             << joined(appOnly);
    EXPECT_THAT(counts, testing::IsEmpty()) << "argument counts differ: " << joined(counts);
    EXPECT_THAT(misnamed, testing::IsEmpty()) << "entries calling another name: " << joined(misnamed);
}

}  // namespace
}  // namespace fernway::app
