// The leak protection operations without a session: getters read neutral values, setters and
// leak tests say why they cannot act.
#include <gtest/gtest.h>

#include "integration/app/app_fixture.h"

namespace fernway::app {
namespace {

using ProtectionOperationsTest = AppTest;

// Calls go by operation name through App::Call, on one app that is never connected.
TEST_F(ProtectionOperationsTest, WithoutASession) {
    auto app = makeApp();
    // Without a session these must succeed, and with a value of the usual type, so that a reader
    // needs no special case for null.
    const std::pair<const char*, json> neutral[] = {
        {"GetDNSProtectionStatus", false},         {"GetDNSServers", json::array()},
        {"GetDNSProtectionStats", json::object()}, {"GetWebRTCProtectionStatus", false},
        {"GetWebRTCProtectionMode", "route"},      {"GetWebRTCProtectionStats", json::object()},
    };
    for (const auto& [operation, value] : neutral) {
        auto answer = app->Call(operation, json::array());
        ASSERT_TRUE(answer.ok()) << operation;
        EXPECT_EQ(*answer, value) << operation;
    }
    // Valid arguments on purpose: a malformed one would be answered with its own error, as the
    // last check shows, and the session would not be reached.
    const std::pair<const char*, json> refused[] = {
        {"SetDNSProtectionEnabled", json::array({true})},
        {"SetDNSServers", json::array({json::array({"9.9.9.9"})})},
        {"TestDNSLeak", json::array()},
        {"SetWebRTCProtectionEnabled", json::array({true})},
        {"SetWebRTCProtectionMode", json::array({"block"})},
        {"TestWebRTCLeak", json::array()},
    };
    for (const auto& [operation, args] : refused) {
        auto answer = app->Call(operation, args);
        ASSERT_FALSE(answer.ok()) << operation;
        EXPECT_EQ(answer.error().text(), "VPN client is not connected") << operation;
    }
    // The outer array is the argument list and the inner one is argument 1. Its element 1 is no
    // string, which is reported ahead of the missing session.
    EXPECT_EQ(app->Call("SetDNSServers", json::array({json::array({1})})).error().text(),
              "argument 1 must be a list of strings");
}

}  // namespace
}  // namespace fernway::app
