// The leak protection operations without a session: getters read neutral values, setters and
// leak tests say why they cannot act.
#include <gtest/gtest.h>

#include "integration/app/app_fixture.h"

namespace fernway::app {
namespace {

using ProtectionOperationsTest = AppTest;

TEST_F(ProtectionOperationsTest, WithoutASession) {
    auto app = makeApp();
    // Each getter keeps its JSON shape with nothing behind it: false for a status, [] for the
    // servers, {} for statistics and a mode name for WebRTC.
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
    // The arguments here are well formed, so the refusal comes from the missing session and not
    // from argument checking.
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
    // Arguments are checked before the session: the inner list holds the number 1, and that is
    // what the error names.
    EXPECT_EQ(app->Call("SetDNSServers", json::array({json::array({1})})).error().text(),
              "argument 1 must be a list of strings");
}

// The port is a saved setting: it can be chosen before connecting, and a later App finds it.
TEST_F(ProtectionOperationsTest, TheDNSPortIsSavedWithoutASession) {
    // A new App for every call means the port can pass from one to the next only by being saved.
    // 53 is the answer before anything is set.
    EXPECT_EQ(*makeApp()->Call("GetDNSProtectionPort", json::array()), 53);
    // 0 and 65536 sit just outside the range. A fraction, a string of digits and null get the same
    // message as a number out of range.
    const json refused[] = {0, 65536, -53, 53.5, "5353", nullptr};
    for (const auto& port : refused) {
        auto answer = makeApp()->Call("SetDNSProtectionPort", json::array({port}));
        ASSERT_FALSE(answer.ok()) << port;
        EXPECT_EQ(answer.error().text(), "argument 1 must be a port number from 1 to 65535") << port;
    }
    auto saved = makeApp()->Call("SetDNSProtectionPort", json::array({5353}));
    ASSERT_TRUE(saved.ok()) << saved.error().text();
    EXPECT_EQ(*makeApp()->Call("GetDNSProtectionPort", json::array()), 5353);
}

}  // namespace
}  // namespace fernway::app
