/*
 * Checks how the text values of a client configuration become the typed identity of a tunnel. Each
 * test takes the valid configuration from goodConfig(), alters some values and parses it. Bad
 * values stop the parse with a message that wraps the cause, except for the rotation interval,
 * which is only logged and then treated as zero.
 */
#include "config/tunnel_identity.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace fernway::config {
namespace {

using namespace std::chrono_literals;

// The optional pin and security mode are left empty, so tests that need them set them on their own
// copy.
ClientConfig goodConfig() {
    ClientConfig c;
    c.Server = "127.0.0.1:10443";
    c.UserID = "27848739-7e62-4138-9fd3-098a63964b6b";
    c.Reality.ServerName = "www.example.com";
    c.Reality.PublicKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
    c.Reality.ShortID = "0123456789abcdef";
    c.Reality.SNIRotateInterval = "1m";
    return c;
}

TEST(ParseTunnelIdentity, ParsesEveryValue) {
    auto identity = ParseTunnelIdentity(goodConfig());
    ASSERT_TRUE(identity.ok()) << identity.error().text();
    EXPECT_EQ(identity->UserID.String(), "27848739-7e62-4138-9fd3-098a63964b6b");
    // The key text encodes the bytes 0x00 to 0x1f, so the last byte shows that all 32 were
    // decoded. The short ID's 16 hex digits likewise make 8 bytes.
    EXPECT_EQ(identity->PublicKey[31], 0x1f);
    EXPECT_EQ(identity->ShortID.size(), 8u);
    EXPECT_EQ(identity->SNIRotateInterval, 1min);
    EXPECT_FALSE(identity->PinnedPublicKey.has_value());

    ClientConfig pinned = goodConfig();
    // Sixty-four characters select the hexadecimal reading, so this becomes 32 bytes of 0xff.
    pinned.Reality.PinnedPublicKey = std::string(64, 'f');
    identity = ParseTunnelIdentity(pinned);
    ASSERT_TRUE(identity.ok()) << identity.error().text();
    KeyPin ones;
    ones.fill(0xff);
    // Comparing an optional with a plain value is false when the optional is empty, so this also
    // checks that a pin is present.
    EXPECT_EQ(identity->PinnedPublicKey, ones);
    // A pin alone does not demand key proof; that depends on the security value, as the loop below
    // shows.
    EXPECT_FALSE(identity->RequireKeyProof);

    for (const auto& [security, required] :
         {std::pair{"reality", true}, std::pair{"tls", false}, std::pair{"none", false}, std::pair{"", false}}) {
        ClientConfig secured = goodConfig();
        secured.Reality.Security = security;
        identity = ParseTunnelIdentity(secured);
        ASSERT_TRUE(identity.ok()) << security << ": " << identity.error().text();
        EXPECT_EQ(identity->RequireKeyProof, required) << security;
    }
}

TEST(ParseTunnelIdentity, ChecksInOrderAndWrapsTheCause) {
    struct Case {
        void (*change)(ClientConfig&);
        const char* error;
    };
    // The first two entries break later values as well, which proves the order: user ID, then
    // public key, then short ID. Adding "A" makes 44 base64 characters, hence 33 bytes. The pin
    // "abc" is too short to be read as hexadecimal, and its 18 bits give 2 whole bytes. The
    // security value is matched with regard to case, so "Reality" is refused.
    const Case cases[] = {
        // Every value is bad here, so only the first check may speak.
        {[](ClientConfig& c) { c.UserID = std::string(35, 'a'), c.Reality.PublicKey = "x", c.Reality.ShortID = ""; },
         "invalid user ID: invalid UUID: invalid UUID length: 35"},
        {[](ClientConfig& c) { c.Reality.PublicKey += "A", c.Reality.ShortID = ""; },
         "invalid reality public key: invalid public key size: 33"},
        {[](ClientConfig& c) { c.Reality.ShortID = ""; }, "invalid short ID: EOF"},
        {[](ClientConfig& c) { c.Reality.ShortID = "abc"; }, "invalid short ID: unexpected EOF"},
        {[](ClientConfig& c) { c.Reality.PinnedPublicKey = "abc"; },
         "invalid pinned public key: must be the SHA-256 of the server's public key, in hexadecimal or base64: "
         "2 bytes, not 32"},
        {[](ClientConfig& c) { c.Reality.Security = "Reality"; },
         "invalid reality security: \"Reality\" is none of \"reality\", \"tls\", \"none\""},
    };
    for (const auto& c : cases) {
        ClientConfig config = goodConfig();
        c.change(config);
        auto identity = ParseTunnelIdentity(config);
        ASSERT_FALSE(identity.ok()) << c.error;
        EXPECT_EQ(identity.error().text(), c.error);
    }
}

TEST(ParseTunnelIdentity, AnUnreadableRotationIntervalIsLoggedAndIgnored) {
    ClientConfig config = goodConfig();
    config.Reality.SNIRotateInterval = "10 minutes";
    // The capture must exist before the parse, because the warning is written during that call.
    test::LogCapture log;
    auto identity = ParseTunnelIdentity(config);
    ASSERT_TRUE(identity.ok()) << identity.error().text();
    // Zero is what the caller gets for an unreadable interval, and the parse still succeeds.
    EXPECT_EQ(identity->SNIRotateInterval, 0ns);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "[VPN] ⚠️  Warning: invalid SNIRotateInterval '10 minutes', ignoring: "
                                "time: unknown unit \" minutes\" in duration \"10 minutes\"");
}

}  // namespace
}  // namespace fernway::config
