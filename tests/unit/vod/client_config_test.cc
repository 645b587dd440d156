#include "vod/client_config.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "vod/client.h"

namespace fernway::vod {
namespace {

// Base64 of 32 bytes, of 31 bytes and of 33 bytes.
constexpr const char* kKey32 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=";
constexpr const char* kKey31 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHw==";
constexpr const char* kKey33 = "AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyAh";

TEST(VodMTU, OutOfRangeBecomesDefault) {
    // 1 and 1500 are the outermost values kept as they are. Anything outside that range is
    // replaced by 1420, not moved to the nearer limit.
    const struct {
        int configured;
        int used;
    } cases[] = {{0, 1420}, {-5, 1420}, {1501, 1420}, {1, 1}, {1500, 1500}, {1280, 1280}};
    for (const auto& c : cases) EXPECT_EQ(effectiveMTU(c.configured), c.used) << c.configured;
}

TEST(VodAddress, PrefixTextRule) {
    // The prefix is compared as text, not as a number: 24, 16, 8 and 32 are kept, and others
    // become /32. So "/08" turns into /32 although it equals 8.
    const struct {
        const char* address;
        const char* interface;
    } cases[] = {{"10.10.0.2/24", "10.10.0.2/24"}, {"10.10.0.2/16", "10.10.0.2/16"}, {"10.10.0.2/8", "10.10.0.2/8"},
                 {"10.10.0.2/32", "10.10.0.2/32"}, {"10.10.0.2/20", "10.10.0.2/32"}, {"10.10.0.2/08", "10.10.0.2/32"}};
    for (const auto& c : cases) {
        auto address = interfaceAddress(c.address);
        ASSERT_TRUE(address.ok()) << c.address;
        EXPECT_EQ(*address, c.interface);
    }
}

TEST(VodAddress, NotTwoPartsIsRefused) {
    // Both too few and too many parts fail, and the error repeats the input unchanged.
    for (const char* text : {"10.10.0.2", "10.10.0.2/24/1", ""}) {
        auto address = interfaceAddress(text);
        ASSERT_FALSE(address.ok()) << text;
        EXPECT_EQ(address.error().text(), std::string("invalid address format: ") + text);
    }
}

TEST(VodKeys, DecodingAndErrors) {
    // Positions in the errors count from 0: the star in "AQID*AUG" is byte 4, and the underscore
    // in the URL-safe key is byte 41. Text that decodes but has the wrong size gets the length
    // error instead.
    const struct {
        const char* text;
        const char* error;  // nullptr: decodes
    } cases[] = {
        {kKey32, nullptr},
        {kKey31, "invalid private key length: got 31 bytes, expected 32"},
        {kKey33, "invalid private key length: got 33 bytes, expected 32"},
        {"", "invalid private key length: got 0 bytes, expected 32"},
        {"AQID*AUG", "failed to decode private key from base64: illegal base64 data at input byte 4"},
        // URL-safe base64 is not the standard alphabet.
        {"AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eH_A=",
         "failed to decode private key from base64: illegal base64 data at input byte 41"},
    };
    for (const auto& c : cases) {
        // The second argument only names the key in error texts; the client test below sees the
        // same messages with "public".
        auto hex = keyToHex(c.text, "private");
        if (!c.error) {
            ASSERT_TRUE(hex.ok()) << hex.error().text();
            EXPECT_EQ(*hex, "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
        } else {
            ASSERT_FALSE(hex.ok()) << c.text;
            EXPECT_EQ(hex.error().text(), c.error);
        }
    }
}

TEST(VodClient, BadObfuscationKeyFailsConstruction) {
    ClientConfig config;
    config.ObfuscationKey = kKey31;
    auto client = NewClient(config);
    ASSERT_FALSE(client.ok());
    EXPECT_EQ(client.error().text(), "failed to create obfuscator: key must be 32 bytes");
}

// Bad settings are refused before the system is touched: no interface, no route, no state file.
TEST(VodClient, BadSettingsFailStartWithoutChangingAnything) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const auto stateDir = std::filesystem::temp_directory_path() / ("vod-config-test-" + std::to_string(getpid()));
    // Each row spoils a single setting, so the expected error can come from that setting alone.
    const struct {
        const char* privateKey;
        const char* publicKey;
        const char* address;
        const char* error;
    } cases[] = {
        {kKey31, kKey32, "10.10.0.2/24", "invalid private key length: got 31 bytes, expected 32"},
        {kKey32, kKey33, "10.10.0.2/24", "invalid public key length: got 33 bytes, expected 32"},
        {kKey32, "%%%", "10.10.0.2/24", "failed to decode public key from base64: illegal base64 data at input byte 0"},
        {kKey32, kKey32, "10.10.0.2", "failed to configure IP address: invalid address format: 10.10.0.2"},
    };
    for (const auto& c : cases) {
        ClientConfig config;
        // This key has to be valid, or NewClient would fail and Start would never be reached.
        config.ObfuscationKey = kKey32;
        config.PrivateKey = c.privateKey;
        config.PublicKey = c.publicKey;
        config.Endpoint = "127.0.0.1:51820";
        config.Address = c.address;
        config.StateDirectory = stateDir;
        auto client = NewClient(config);
        ASSERT_TRUE(client.ok());
        auto started = (*client)->Start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().text(), c.error);
        EXPECT_EQ((*client)->GetInterfaceName(), "");
        (*client)->Stop();
        // Checked after Stop, so it also shows that stopping a client that never started creates
        // no state.
        EXPECT_FALSE(std::filesystem::exists(stateDir));
    }
}

// An MTU of 1 passes the configuration's rule but no IPv4 interface takes it: the start fails with
// the interface layer's reason and the list of what to check.
TEST(VodClient, InterfaceFailureNamesTheCauses) {
    const auto stateDir = std::filesystem::temp_directory_path() / ("vod-mtu-test-" + std::to_string(getpid()));
    ClientConfig config;
    // One valid key serves for all three settings, so that no key error comes before the MTU
    // failure.
    config.ObfuscationKey = config.PrivateKey = config.PublicKey = kKey32;
    config.Endpoint = "127.0.0.1:51820";
    config.Address = "10.10.0.2/24";
    config.MTU = 1;
    config.StateDirectory = stateDir;
    auto client = NewClient(config);
    ASSERT_TRUE(client.ok());
    auto started = (*client)->Start();
    ASSERT_FALSE(started.ok());
    // A reference into `started`, which has to stay alive while the text is searched.
    const std::string& text = started.error().text();
    // Searching backwards from position 0 finds the text only at the very start, so this is a
    // prefix check.
    EXPECT_EQ(text.rfind("failed to create TUN device: invalid MTU: 1 (must be 68-65535)\n\nCommon causes on Linux:\n",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find("CAP_NET_ADMIN"), std::string::npos);
    EXPECT_NE(text.find("/dev/net/tun"), std::string::npos);
    // The hint names the MTU that was really tried. It is 1 and not 1420, because the range rule
    // keeps 1.
    EXPECT_NE(text.find("Invalid MTU value (tried: 1)"), std::string::npos);
    EXPECT_EQ((*client)->GetInterfaceName(), "");
    EXPECT_FALSE(std::filesystem::exists(stateDir));
}

}  // namespace
}  // namespace fernway::vod
