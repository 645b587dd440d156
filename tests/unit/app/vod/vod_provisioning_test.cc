// The vOD panel requests against a loopback peer that answers with raw bytes, the panel's address
// rule, and the client key pair.
#include <set>

#include <gtest/gtest.h>
#include <sodium.h>

#include "app/vod/vod_provisioning.h"
#include "integration/backend_client/one_shot_server.h"
#include "wireguard/keys.h"

namespace fernway::app {
namespace {

using backend_client::test::OneShotServer;
using json = nlohmann::json;

constexpr const char* kToken = "token-for-the-panel";
constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";

// Returns a peer's reply as raw HTTP/1.1. The lambda takes status and body by value because it
// outlives this function's parameters, which callers often build from temporaries. Content-Length
// comes from body.size(), so a body that isn't JSON, such as "<html>", is still framed correctly
// and the failure comes from decoding, not from a truncated reply.
OneShotServer::Answer answering(int status, const std::string& body) {
    return [status, body](boost::asio::ip::tcp::socket& socket) {
        OneShotServer::send(socket, "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\n" +
                                        "Content-Length: " + std::to_string(body.size()) +
                                        "\r\nConnection: close\r\n\r\n" + body);
    };
}

// The address says port 443 while the peer's real port travels as the separate third member, so a
// request reaches the loopback peer only if the address's own port is dropped and server.port() is
// used instead.
VODPanel panelAt(const OneShotServer& server, std::string token = kToken) {
    return {"127.0.0.1:443", std::move(token), server.port()};
}

// Decodes padded standard base64, giving an empty vector on failure, which the callers' check for
// 32 bytes then catches. The buffer starts at the text's length, which is enough because four
// characters decode to at most three bytes, and is cut to the decoded length afterwards: 44
// characters become 32 bytes.
std::vector<std::uint8_t> fromBase64(const std::string& text) {
    std::vector<std::uint8_t> out(text.size());
    std::size_t length = 0;
    // With no ignore set and no end pointer libsodium is strict: whitespace, URL-safe characters,
    // missing padding or trailing text make the call fail instead of being skipped.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return {};
    out.resize(length);
    return out;
}

// The port of the server address is replaced, not kept, and IPv6 hosts end up in brackets whether
// or not they came with them. A colon with nothing after it is dropped too, so "vpn.example.com:"
// gives the same base as "vpn.example.com".
TEST(VODPanelAddress, TheHostOfTheServerAddressOnThePanelPort) {
    const std::pair<const char*, const char*> cases[] = {
        {"203.0.113.7:443", "http://203.0.113.7:80"},
        {"[2001:db8::1]:443", "http://[2001:db8::1]:80"},
        {"2001:db8::1", "http://[2001:db8::1]:80"},  // a bare IPv6 literal has no port to drop
        {"[fe80::1%eth0]:443", "http://[fe80::1%eth0]:80"},
        {"vpn.example.com", "http://vpn.example.com:80"},
        {":443", "http://:443:80"},  // the only colon is at the very start: taken whole
        {"vpn.example.com:", "http://vpn.example.com:80"},
    };
    for (const auto& [address, base] : cases) EXPECT_EQ(vodPanelBaseURL(address, 80), base) << address;
    // A second port shows that the number comes from the argument and is not fixed at 80.
    EXPECT_EQ(vodPanelBaseURL("203.0.113.7:443", 8081), "http://203.0.113.7:8081");
}

TEST(VODPanelRequests, TheConfigurationIsAskedForWithTheTokenWhenThereIsOne) {
    const json data = {{"obfuscation_key", "k"}, {"server_public_key", "p"}, {"endpoint", "203.0.113.7:51820"},
                       {"dns", "1.1.1.1"}, {"mtu", 1420}};
    // An empty token must leave the header out altogether rather than send "Bearer " with nothing
    // behind it, which is why the empty case searches for the bare header name.
    for (const std::string token : {kToken, ""}) {
        OneShotServer server(answering(200, json{{"success", true}, {"data", data}}.dump()));
        auto fetched = fetchVODConfigFromServer(panelAt(server, token));
        ASSERT_TRUE(fetched.ok()) << fetched.error().text();
        // The caller gets the inner "data" object, with the "success" wrapper already checked and
        // removed.
        EXPECT_EQ(*fetched, data);
        EXPECT_TRUE(server.request().starts_with("GET /api/client-panel/vod-config HTTP/1.1\r\n")) << server.request();
        if (token.empty()) {
            EXPECT_EQ(server.request().find("Authorization"), std::string::npos) << server.request();
        } else {
            EXPECT_NE(server.request().find("Authorization: Bearer " + token + "\r\n"), std::string::npos)
                << server.request();
        }
    }
}

TEST(VODPanelRequests, TheRegistrationPostsTheKeyAndTheUserAndReturnsTheAddress) {
    OneShotServer server(answering(200, R"({"success":true,"data":{"ip_address":"10.10.0.2/24"}})"));
    auto address = registerWithVODServer(panelAt(server), "cHVibGlj", kUser);
    ASSERT_TRUE(address.ok()) << address.error().text();
    // The prefix length stays on the address: "/24" is returned as the panel sent it.
    EXPECT_EQ(*address, "10.10.0.2/24");
    const auto& request = server.request();
    EXPECT_TRUE(request.starts_with("POST /api/client-panel/vod/register HTTP/1.1\r\n")) << request;
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos) << request;
    // Matching from the blank line to the end pins the whole body: the order of the two members,
    // no spaces between them, and nothing after the closing brace.
    EXPECT_TRUE(request.ends_with(std::string("\r\n\r\n{\"public_key\":\"cHVibGlj\",\"user_id\":\"") + kUser + "\"}"))
        << request;
}

TEST(VODPanelRequests, FailuresSayWhatWentWrong) {
    struct Case {
        const char* name;
        int status;
        const char* body;
        const char* fetchError;     // what the configuration request fails with
        const char* registerError;  // what the registration fails with; null: it succeeds
    };
    // The status is judged before the body, so the 403 case reports only the number and its
    // "banned" message is not shown. A missing "success" member counts as a refusal with an empty
    // message. An empty "data" object is enough for the configuration request, but the
    // registration also needs "ip_address" to be present and to be a string.
    const Case cases[] = {
        {"forbidden", 403, R"({"success":false,"message":"banned"})", "server returned status 403",
         "server returned status 403"},
        {"refused by the panel", 200, R"({"success":false,"message":"no such user"})", "server error: no such user",
         "server error: no such user"},
        {"no success member", 200, R"({"data":{}})", "server error: ", "server error: "},
        {"numeric address", 200, R"({"success":true,"data":{"ip_address":167772162}})", nullptr,
         "invalid IP address in response"},
        {"no address", 200, R"({"success":true,"data":{}})", nullptr, "invalid IP address in response"},
        {"not JSON", 200, "<html>", "failed to decode response: invalid JSON", "failed to decode response: invalid JSON"},
        {"data not an object", 200, R"({"success":true,"data":[1]})",
         "failed to decode response: \"data\" is not an object", "failed to decode response: \"data\" is not an object"},
    };
    for (const auto& c : cases) {
        {
            // Each request gets a peer of its own, and the braces destroy the first one before the
            // second is built.
            OneShotServer server(answering(c.status, c.body));
            auto fetched = fetchVODConfigFromServer(panelAt(server));
            // A null fetchError marks the replies that the configuration request accepts even
            // though the registration refuses them.
            if (c.fetchError) {
                ASSERT_FALSE(fetched.ok()) << c.name;
                EXPECT_EQ(fetched.error().text(), c.fetchError) << c.name;
            } else {
                EXPECT_TRUE(fetched.ok()) << c.name;
            }
        }
        OneShotServer server(answering(c.status, c.body));
        auto registered = registerWithVODServer(panelAt(server), "cHVibGlj", kUser);
        ASSERT_FALSE(registered.ok()) << c.name;
        EXPECT_EQ(registered.error().text(), c.registerError) << c.name;
    }
}

TEST(VODPanelRequests, NoPanelListeningIsATransportFailure) {
    std::uint16_t closedPort = 0;
    {
        // The peer is built only to obtain a port number. Its scope ends before any request is
        // made, so the number was usable on this machine a moment ago but is no longer served.
        OneShotServer gone(answering(200, "{}"));
        closedPort = gone.port();
    }
    const VODPanel panel{"127.0.0.1:443", kToken, closedPort};
    auto fetched = fetchVODConfigFromServer(panel);
    ASSERT_FALSE(fetched.ok());
    // Only the prefix is compared, because the rest describes the connection failure.
    EXPECT_TRUE(fetched.error().text().starts_with("failed to fetch config: ")) << fetched.error().text();
    auto registered = registerWithVODServer(panel, "cHVibGlj", kUser);
    ASSERT_FALSE(registered.ok());
    EXPECT_TRUE(registered.error().text().starts_with("failed to register: ")) << registered.error().text();

    // A host the URL parser refuses never reaches the network.
    auto unbuildable = fetchVODConfigFromServer({"bad host:443", kToken, closedPort});
    ASSERT_FALSE(unbuildable.ok());
    // The prefix differs from the one for a failed connection, so a refused URL can be told apart
    // from an absent panel although both cases use the closed port.
    EXPECT_TRUE(unbuildable.error().text().starts_with("failed to create request: ")) << unbuildable.error().text();
}

TEST(WireGuardClientKeys, FreshClampedPairsInStandardBase64) {
    std::set<std::string> privateKeys;
    for (int i = 0; i < 2; ++i) {
        auto keys = generateWireGuardClientKeys();
        ASSERT_TRUE(keys.ok()) << keys.error().text();
        // 32 bytes make 43 base64 characters plus one "=" of padding, 44 in all.
        EXPECT_EQ(keys->privateKey.size(), 44u);
        EXPECT_EQ(keys->publicKey.size(), 44u);
        const auto privateBytes = fromBase64(keys->privateKey);
        const auto publicBytes = fromBase64(keys->publicKey);
        ASSERT_EQ(privateBytes.size(), 32u) << keys->privateKey;
        ASSERT_EQ(publicBytes.size(), 32u) << keys->publicKey;
        // Curve25519 clamping clears the low three bits of the first byte, so it is a multiple of
        // 8. It also clears the top bit of the last byte and sets the next one, which leaves 64 to
        // 127.
        EXPECT_EQ(privateBytes[0] % 8, 0);
        EXPECT_GE(privateBytes[31], 64);
        EXPECT_LE(privateBytes[31], 127);
        wireguard::Key privateKey{};
        std::copy(privateBytes.begin(), privateBytes.end(), privateKey.begin());
        // The public key is derived again from the decoded private key, so two well-formed keys
        // that don't belong together would fail here.
        const auto expectedPublic = wireguard::publicKey(privateKey);
        EXPECT_TRUE(std::equal(publicBytes.begin(), publicBytes.end(), expectedPublic.begin()));
        privateKeys.insert(keys->privateKey);
    }
    // A set drops duplicates, so a size of 2 means the two runs gave different private keys.
    EXPECT_EQ(privateKeys.size(), 2u);
}

}  // namespace
}  // namespace fernway::app
