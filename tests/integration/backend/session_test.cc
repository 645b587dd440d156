// Tokens over time: a refresh token buys new access tokens, for every holder, until it expires;
// access and refresh tokens expire with their lifetimes (one second here).
#include <thread>

#include "integration/backend/backend_process.h"

namespace fernway::backend::test {
namespace {

constexpr const char* kUserId = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";

// Gives the back end one account with a fixed user id, so that tests can compare the `user_id` in
// an answer with a known value.
Settings oneAccount() {
    Settings s;
    s.accounts = {account("user", "user-password", kUserId)};
    s.servers = {server("a", "127.0.0.1:10443")};
    return s;
}

// Hands back the reply whatever its status, so callers use it both for renewals that must work and
// for tokens that must be refused.
Reply refresh(const BackendProcess& backend, const std::string& refreshToken) {
    return backend.post("/api/client/refresh", {{"refresh_token", refreshToken}});
}

// Follows a chain of renewals: the token from the sign-in buys `next`, and `next` buys the one in
// `second`. Each step must give a new access token and a new refresh token.
TEST(BackendSession, ARefreshTokenBuysOneAccessTokenAndIsReplacedByTheAnswer) {
    BackendProcess backend(oneAccount());
    auto login = backend.login("user", "user-password");
    ASSERT_EQ(login.status, 200) << login.raw.body;
    const std::string refreshToken = login.body["refresh_token"];

    auto renewed = refresh(backend, refreshToken);
    ASSERT_EQ(renewed.status, 200) << renewed.raw.body;
    EXPECT_EQ(renewed.body["success"], true);
    const std::string access = renewed.body["token"];
    EXPECT_NE(access, login.body["token"]);
    const std::string next = renewed.body["refresh_token"];
    EXPECT_NE(next, refreshToken);
    EXPECT_TRUE(renewed.body["expires_at"].is_string());
    // Spent: a second use of the same token (a leaked copy) is refused, the new one works.
    auto reused = refresh(backend, refreshToken);
    EXPECT_EQ(reused.status, 401) << reused.raw.body;
    EXPECT_EQ(reused.body["message"], "invalid refresh token");
    auto second = refresh(backend, next);
    ASSERT_EQ(second.status, 200) << second.raw.body;
    EXPECT_NE(second.body["token"], access);
    EXPECT_NE(second.body["refresh_token"], next);
    // `access` came from the first renewal, and by now a second one has issued another access
    // token. It still names the user, so renewing does not revoke earlier access tokens.
    EXPECT_EQ(backend.get("/api/client/config", access).body["user_id"], kUserId);
    // The access token of the sign-in stays good until it expires.
    EXPECT_EQ(backend.get("/api/client/config", login.body["token"]).status, 200);

    struct Case {
        const char* name;
        Json body;
    };
    // A token of the wrong kind, one of 64 characters that was never issued, and a missing field
    // must all get the same answer, so a client cannot tell from it which of these went wrong.
    const Case refused[] = {
        {"an access token", {{"refresh_token", access}}},
        {"an unknown token", {{"refresh_token", std::string(64, 'f')}}},
        {"no token", Json::object()},
    };
    for (const auto& c : refused) {
        auto reply = backend.post("/api/client/refresh", c.body);
        EXPECT_EQ(reply.status, 401) << c.name;
        EXPECT_EQ(reply.body, Json::parse(R"({"success":false,"message":"invalid refresh token"})")) << c.name;
    }
    // The newest refresh token must survive both the reuse of the spent one and the refused
    // requests above: a failed attempt does not end the session.
    EXPECT_EQ(refresh(backend, second.body["refresh_token"]).status, 200);
}

TEST(BackendSession, ExpiredTokensSaySo) {
    BackendProcess backend(oneAccount(), {"--access-ttl", "1", "--refresh-ttl", "1"});
    auto login = backend.login("user", "user-password");
    ASSERT_EQ(login.status, 200) << login.raw.body;
    const std::string access = login.body["token"];
    // Half a second past the one-second lifetimes. A sleep shorter than a second would leave both
    // tokens valid and the refusals below would not come.
    std::this_thread::sleep_for(1500ms);

    for (const char* path : {"/api/client/config", "/api/client/servers"}) {
        auto reply = backend.get(path, access);
        EXPECT_EQ(reply.status, 401) << path;
        EXPECT_EQ(reply.body, Json::parse(R"({"success":false,"message":"token expired"})")) << path;
    }
    // An expired refresh token gets its own message, unlike the "invalid refresh token" of a spent
    // or unknown one.
    auto renewed = refresh(backend, login.body["refresh_token"]);
    EXPECT_EQ(renewed.status, 401);
    EXPECT_EQ(renewed.body["message"], "refresh token expired");
    // Signing in again is the way back.
    auto again = backend.login("user", "user-password");
    ASSERT_EQ(again.status, 200);
    // This token lives for one second too, so it is used right after the sign-in.
    EXPECT_EQ(backend.get("/api/client/config", again.body["token"]).status, 200);
}

}  // namespace
}  // namespace fernway::backend::test
