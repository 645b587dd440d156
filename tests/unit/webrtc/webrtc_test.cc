// Which requests WebRTC protection refuses, in which mode, and what it counts.
#include <gtest/gtest.h>

#include "client/webrtc/webrtc_leak_test.h"
#include "client/webrtc/webrtc_protection.h"
#include "client/webrtc/webrtc_recognition.h"

namespace fernway::client {
namespace {

TEST(WebRTCRecognition, PortsPublicServersAndNames) {
    // A host is recognised by its port, by a stun or turn label in its name, or as a listed public
    // server on a dynamic port. The label is matched in any case and need not come first, as in
    // media.STUNS.example.org, but it must be whole: neither stunning nor stun1 counts. 49152 is
    // the lowest dynamic port.
    const struct {
        const char* host;
        std::uint16_t port;
        bool recognised;
    } cases[] = {
        {"example.com", 3478, true},
        {"10.0.0.1", 5349, true},
        {"turn.example.com", 443, true},
        {"media.STUNS.example.org", 443, true},
        {"stun1.l.google.com", 50000, true},   // a public server on a dynamic port
        {"stun1.l.google.com", 443, false},    // its name has none of the prefixes
        {"STUN1.L.GOOGLE.COM", 50000, false},  // the public names are matched as written
        {"stun.services.mozilla.com", 49152, true},
        {"example.com", 50000, false},
        {"example.com", 443, false},
        {"stunning.example.com", 443, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webrtc::looksLikeWebRTC(c.host, c.port), c.recognised) << c.host << ":" << c.port;
}

TEST(WebRTCProtection, OnlyBlockModeWhileEnabledRefusesAndCounts) {
    WebRTCProtection protection;
    EXPECT_EQ(protection.GetMode(), "route");
    // One protection object passes through all four states, so the counter runs on from case to
    // case.
    const struct {
        bool enabled;
        const char* mode;
        bool blocks;
    } cases[] = {{false, "route", false}, {false, "block", false}, {true, "route", false}, {true, "block", true}};
    std::uint64_t blocked = 0;
    for (const auto& c : cases) {
        ASSERT_TRUE((c.enabled ? protection.Enable() : protection.Disable()).ok());
        ASSERT_TRUE(protection.SetMode(c.mode).ok());
        EXPECT_EQ(protection.BlockWebRTCConnection("turn.example.com", 443), c.blocks) << c.enabled << c.mode;
        // An ordinary host is let through in every state and must not raise the counter, which is
        // checked right after.
        EXPECT_FALSE(protection.BlockWebRTCConnection("example.com", 443));
        // The bool adds 0 or 1, so the expected totals are 0, 0, 0 and 1.
        blocked += c.blocks;
        const auto stats = protection.GetStats();
        EXPECT_EQ(stats.enabled, c.enabled);
        EXPECT_EQ(stats.mode, c.mode);
        EXPECT_EQ(stats.connectionsBlocked, blocked);
        // Letting a recognised host through in route mode leaves this counter at zero.
        EXPECT_EQ(stats.connectionsRouted, 0u);
    }
}

TEST(WebRTCProtection, ModeIsBlockOrRouteInAnyCase) {
    WebRTCProtection protection;
    // Block is set first because it is not the starting mode: a refused word that reset the mode
    // to route would show up below.
    ASSERT_TRUE(protection.SetMode("BLOCK").ok());
    EXPECT_EQ(protection.GetMode(), "block");
    // The whole word has to match, so neither the longer "blocked" nor " route" with its leading
    // space is accepted.
    for (const char* word : {"", "allow", "blocked", " route"}) {
        const auto set = protection.SetMode(word);
        ASSERT_FALSE(set.ok()) << word;
        EXPECT_EQ(set.error().text(), "mode must be 'block' or 'route'");
        EXPECT_EQ(protection.GetMode(), "block");
    }
}

TEST(WebRTCLeakTest, ReportsTheLocalAddressChosenForEachReachableEndpoint) {
    // Loopback endpoints only: the address picked to reach them is the loopback address itself.
    EXPECT_EQ(localAddressesTowards({"127.0.0.1:3478", "no port", "[::1]:19302"}),
              (std::vector<std::string>{"127.0.0.1", "::1"}));
    EXPECT_TRUE(localAddressesTowards({}).empty());
}

}  // namespace
}  // namespace fernway::client
