// The payload operations (compression, traffic obfuscation) without a session: getters read
// neutral values, setters say why they cannot act.
#include <gtest/gtest.h>

#include "integration/app/app_fixture.h"

namespace fernway::app {
namespace {

using PayloadOperationsTest = AppTest;

// App is freshly made here and nothing connects it, so each call below must answer from the
// no-session state.
TEST_F(PayloadOperationsTest, WithoutASession) {
    auto app = makeApp();
    const std::pair<const char*, json> neutral[] = {
        {"GetCompressionStatus", false},
        {"GetCompressionSettings", json::object()},
        {"GetTrafficObfuscationStatus", false},
        {"GetTrafficObfuscationSettings", json::object()},
    };
    for (const auto& [operation, value] : neutral) {
        auto answer = app->Call(operation, json::array());
        // This has to be an ASSERT: reading the value of an answer that failed would be wrong on
        // the next line.
        ASSERT_TRUE(answer.ok()) << operation;
        EXPECT_EQ(*answer, value) << operation;
    }
    // The levels 5 and 42 must get the same text, as must both modes. The answer speaks of the
    // session and not of the value, so a check of the value that ran first and gave its own
    // message would fail these rows.
    const std::pair<const char*, json> refused[] = {
        {"SetCompressionEnabled", json::array({true})},
        {"SetCompressionLevel", json::array({5})},
        {"SetCompressionLevel", json::array({42})},
        {"SetCompressionMethod", json::array({"zlib"})},
        {"SetTrafficObfuscationEnabled", json::array({true})},
        {"SetTrafficObfuscationMode", json::array({"padding"})},
        {"SetTrafficObfuscationMode", json::array({"aggressive"})},
    };
    for (const auto& [operation, args] : refused) {
        auto answer = app->Call(operation, args);
        ASSERT_FALSE(answer.ok()) << operation;
        EXPECT_EQ(answer.error().text(), "VPN client is not connected") << operation;
    }
}

}  // namespace
}  // namespace fernway::app
