// The stealth operations without a session: getters read neutral values, setters say why they
// cannot act, and a malformed call is refused before the App sees it.
#include <gtest/gtest.h>

#include "integration/app/app_fixture.h"

namespace fernway::app {
namespace {

using StealthOperationsTest = AppTest;

TEST_F(StealthOperationsTest, WithoutASession) {
    auto app = makeApp();
    const std::pair<const char*, json> neutral[] = {
        {"GetMimicryProfile", "default"},
        {"GetParanoidMode", false},
    };
    for (const auto& [operation, value] : neutral) {
        auto answer = app->Call(operation, json::array());
        ASSERT_TRUE(answer.ok()) << operation;
        EXPECT_EQ(*answer, value) << operation;
    }
    struct Refusal {
        const char* operation;
        json args;
        const char* error;
    };
    const Refusal refused[] = {
        {"SetMimicryProfile", json::array({"zoom"}), "VPN client is not connected"},
        {"SetMimicryProfile", json::array({""}), "VPN client is not connected"},
        {"SetParanoidMode", json::array({true}), "VPN client is not connected"},
        {"SetParanoidMode", json::array({false}), "VPN client is not connected"},
        {"SetMimicryProfile", json::array({1}), "argument 1 must be a string, not a number"},
        {"SetParanoidMode", json::array({"true"}), "argument 1 must be a boolean, not a string"},
        {"SetParanoidMode", json::array(), "SetParanoidMode: expects 1 argument, got 0"},
    };
    for (const auto& r : refused) {
        auto answer = app->Call(r.operation, r.args);
        ASSERT_FALSE(answer.ok()) << r.operation << " " << r.args;
        EXPECT_EQ(answer.error().text(), r.error) << r.operation << " " << r.args;
    }
    // A refused setter changes nothing the getters report.
    EXPECT_EQ(*app->Call("GetMimicryProfile", json::array()), "default");
    EXPECT_EQ(*app->Call("GetParanoidMode", json::array()), false);
}

}  // namespace
}  // namespace fernway::app
