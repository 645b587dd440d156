// The reference server's vOD panel answers, without sockets: the configuration it hands out, and
// every request it refuses before the tunnel is touched.
#include <gtest/gtest.h>

#include "vod_panel.h"

namespace fernway::server {
namespace {

using json = nlohmann::json;

// The one user that users() admits and the owner of the token "good". It has to parse as a UUID,
// because users() calls value() on the result without checking it.
constexpr const char* kUser = "27848739-7e62-4138-9fd3-098a63964b6b";
constexpr const char* kOtherUser = "5a0c3c6e-7c55-4e2f-9d39-9b5d5f3f1c11";
constexpr const char* kConfigPath = "/api/client-panel/vod-config";
constexpr const char* kRegisterPath = "/api/client-panel/vod/register";

// The default key is 44 base64 characters with one pad, which makes 11 × 3 − 1 = 32 bytes, the
// length the panel requires. Cases that test the key replace only this argument.
std::string registration(const char* user, const char* key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=") {
    return json{{"public_key", key}, {"user_id", user}}.dump();
}

class VODPanelTest : public testing::Test {
protected:
    void SetUp() override {
        // Create can fail, so the result is asserted before it is moved from; a failure here ends
        // the test before its body can dereference a null endpoint.
        auto made = VODEndpoint::Create({51820, "203.0.113.7:51820"});
        ASSERT_TRUE(made.ok()) << made.error().text();
        endpoint = std::move(*made);
    }
    std::vector<crypto::UUID> users() const { return {crypto::ParseUUID(kUser).value()}; }
    // Tokens "good" belong to kUser; every other token is refused.
    static base::Result<std::string> tokenOwner(const std::string& token) {
        if (token == "good") return std::string(kUser);
        return base::errorf("back end answered 401");
    }

    std::unique_ptr<VODEndpoint> endpoint;
};

TEST_F(VODPanelTest, TheConfigurationNamesTheKeysTheEndpointAndTheInterface) {
    // A null token check turns authorisation off, which is why the empty authorisation field below
    // still gets a 200.
    const VODPanel panel(*endpoint, users(), nullptr);
    const auto reply = panel.handle({"GET", kConfigPath, "", ""});
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.envelope["success"], true);
    const auto& data = reply.envelope["data"];
    EXPECT_EQ(data["endpoint"], "203.0.113.7:51820");
    EXPECT_EQ(data["dns"], "1.1.1.1");
    EXPECT_EQ(data["mtu"], 1420);
    // 32 bytes in padded base64 come to 44 characters, so the size stands in for a key that
    // differs from run to run.
    EXPECT_EQ(data["obfuscation_key"].get<std::string>().size(), 44u);
    EXPECT_EQ(data["server_public_key"].get<std::string>().size(), 44u);
    EXPECT_NE(data["obfuscation_key"], data["server_public_key"]);
    EXPECT_EQ(panel.handle({"GET", kConfigPath, "", ""}).envelope, reply.envelope) << "made once, at start";
}

TEST_F(VODPanelTest, RequestsThatMayNotReachTheTunnelAreRefused) {
    struct Case {
        const char* name;
        // True gives the panel tokenOwner as its check; false gives it an empty TokenCheck, so the
        // request is judged without any token.
        bool tokensChecked;
        PanelRequest request;
        int status;
        const char* message;
    };
    // The two 403 cases fail for different reasons: in the first the token belongs to kUser but
    // the body names kOtherUser, in the second no token is checked and kOtherUser is missing from
    // users(). A key that cannot be used is answered with status 200 and success false, unlike a
    // malformed body or user id, which gets 400.
    const Case cases[] = {
        {"unknown path", false, {"GET", "/api/client-panel/other", "", ""}, 404, "not found"},
        {"configuration by POST", false, {"POST", kConfigPath, "", ""}, 405, "method not allowed"},
        {"registration by GET", false, {"GET", kRegisterPath, "", ""}, 405, "method not allowed"},
        {"configuration without a token", true, {"GET", kConfigPath, "", ""}, 401, "invalid token"},
        {"configuration with a refused token", true, {"GET", kConfigPath, "Bearer stale", ""}, 401, "invalid token"},
        {"registration for someone else", true, {"POST", kRegisterPath, "Bearer good", registration(kOtherUser)}, 403,
         "access denied"},
        {"registration of an unknown user", false, {"POST", kRegisterPath, "", registration(kOtherUser)}, 403,
         "access denied"},
        {"body not JSON", false, {"POST", kRegisterPath, "", "{"}, 400, "invalid request body"},
        {"body without the key", false, {"POST", kRegisterPath, "", json{{"user_id", kUser}}.dump()}, 400,
         "public_key and user_id are required"},
        {"user id not a UUID", false, {"POST", kRegisterPath, "", registration("me")}, 400, "invalid user_id"},
        {"key of 16 bytes", false, {"POST", kRegisterPath, "", registration(kUser, "AAECAwQFBgcICQoLDA0ODw==")}, 200,
         "public key must be 32 bytes"},
        {"key not base64", false,
         {"POST", kRegisterPath, "", registration(kUser, "!!ECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")}, 200,
         "public key is not base64"},
    };
    for (const auto& c : cases) {
        // Both arms are spelled as TokenCheck because a conditional needs one common type.
        const VODPanel panel(*endpoint, users(), c.tokensChecked ? TokenCheck(tokenOwner) : TokenCheck());
        const auto reply = panel.handle(c.request);
        EXPECT_EQ(reply.status, c.status) << c.name;
        // The whole envelope is compared, so a refusal that carried any further field, such as
        // data, would fail too.
        EXPECT_EQ(reply.envelope, (json{{"success", false}, {"message", c.message}})) << c.name;
    }
    // The counterpart to the 401 cases: without it they would also pass on a panel that refused
    // every token.
    const VODPanel checked(*endpoint, users(), tokenOwner);
    EXPECT_EQ(checked.handle({"GET", kConfigPath, "Bearer good", ""}).status, 200);
}

}  // namespace
}  // namespace fernway::server
