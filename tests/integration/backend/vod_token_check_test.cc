// The reference server's vOD panel asking the development back end whose a bearer token is: a
// signed-in user's token names that user, and anything else keeps the tunnel out of reach.
#include "integration/backend/backend_process.h"
#include "vod_endpoint.h"
#include "vod_panel.h"

namespace fernway::backend::test {
namespace {

constexpr const char* kUserId = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";
// No account has this id; it serves only as the user somebody else tries to register for.
constexpr const char* kOtherUserId = "5a0c3c6e-7c55-4e2f-9d39-9b5d5f3f1c11";
constexpr const char* kConfigPath = "/api/client-panel/vod-config";
constexpr const char* kRegisterPath = "/api/client-panel/vod/register";

TEST(VODPanelTokens, TheBackEndSaysWhoseATokenIs) {
    Settings settings;
    settings.accounts = {account("user", "user-password", kUserId)};
    settings.servers = {server("a", "127.0.0.1:10443")};
    BackendProcess backend(settings);
    auto login = backend.login("user", "user-password");
    ASSERT_EQ(login.status, 200) << login.raw.body;
    const std::string token = login.body["token"];

    // `whose` takes a bearer token and gives the id of its user or an error. It is tried alone
    // first and then handed to the panel, so a failure shows which of the two is at fault.
    const auto whose = server::backendTokenCheck(backend.url(""));
    auto owner = whose(token);
    ASSERT_TRUE(owner.ok()) << owner.error().text();
    EXPECT_EQ(*owner, kUserId);
    // A refusal arrives as an error that carries the back end's status, not as an empty user id.
    auto refused = whose(std::string(64, 'f'));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "back end answered 401");

    auto endpoint = server::VODEndpoint::Create({51820, "203.0.113.7:51820"});
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().text();
    // The first star opens the result, the second the pointer in it. `endpoint` is declared before
    // the panel and so is destroyed after it.
    const server::VODPanel panel(**endpoint, {}, whose);
    struct Case {
        const char* name;
        server::PanelRequest request;
        int status;
    };
    const std::string registerOther = Json{{"public_key", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="},
                                           {"user_id", kOtherUserId}}.dump();
    // 401 means that no user could be established, 403 that the user is known but may not do this.
    // In the last case the token belongs to `kUserId` while the body names `kOtherUserId`, so the
    // token check passes and the mismatch is what gets refused.
    const Case cases[] = {
        {"configuration with the user's token", {"GET", kConfigPath, "Bearer " + token, ""}, 200},
        {"configuration with a made-up token", {"GET", kConfigPath, "Bearer " + std::string(64, 'f'), ""}, 401},
        {"configuration without a token", {"GET", kConfigPath, "", ""}, 401},
        // Registering for oneself would make the tunnel's interface; the refusal comes before it.
        {"registration for another user", {"POST", kRegisterPath, "Bearer " + token, registerOther}, 403},
    };
    for (const Case& c : cases) {
        const auto reply = panel.handle(c.request);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.envelope.dump();
        // `success` must agree with the status: true for 200 and false for the refusals.
        EXPECT_EQ(reply.envelope["success"], c.status == 200) << c.name;
    }
}

}  // namespace
}  // namespace fernway::backend::test
