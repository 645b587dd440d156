// The development back end's endpoints through real HTTP: statuses, the envelope, CORS and the
// limits on what a request may be.
#include <thread>

#include "integration/backend/backend_process.h"
#include "integration/backend/text_shape.h"

namespace fernway::backend::test {
namespace {

constexpr const char* kAliceId = "6f1c8e0a-3b7d-4f2e-9a51-0c2d4e6f8a10";
constexpr const char* kBobId = "0b9d2c4e-6f81-4a3c-8e5d-7f1a2b3c4d5e";


// The data the whole suite shares: alice can sign in, bob is banned by the last argument of
// account(), and the second server differs from the first in its status and its IPv6 address.
Settings suiteSettings() {
    Settings s;
    s.accounts = {account("alice", "alice-password", kAliceId), account("bob", "bob-password", kBobId, true)};
    s.accounts[0].subscriptionWarning = "Подписка заканчивается через 3 дня";
    // Both codes are used up by the registration test. Another test that has to register someone
    // needs a code of its own here.
    s.inviteCodes = {"invite-one", "invite-two"};
    s.servers = {server("a", "127.0.0.1:10443"), server("b", "[::1]:10444")};
    s.servers[1].status = "maintenance";
    return s;
}

// One back end process serves the whole suite, so its state carries over between tests: accounts
// registered and invite codes spent in one test stay so for the next.
class BackendTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { backend = new BackendProcess(suiteSettings()); }
    static void TearDownTestSuite() { delete backend; }

    // If the sign-in is refused, the reply has no token and this returns an empty string; get()
    // then sends no Authorization header, and the caller's request should come back as 401.
    static std::string signIn() {
        auto reply = backend->login("alice", "alice-password");
        EXPECT_EQ(reply.status, 200) << reply.raw.body;
        return reply.body.value("token", "");
    }

    static inline BackendProcess* backend = nullptr;
};

// `base` with the members of `patch` set.
Json with(Json base, const Json& patch) {
    // Replaces top-level members and keeps the rest. A patch of {"username": "erin"} on the
    // registration request leaves its invite code and password alone. The base is a copy, so the
    // caller's value does not change.
    base.update(patch);
    return base;
}

bool matches(const Json& value, std::string_view shape) {
    // The type is tested first because get<std::string>() throws on any other type; a null or a
    // number should fail the expectation, not end the test with an exception.
    return value.is_string() && hasShape(value.get<std::string>(), shape);
}

TEST_F(BackendTest, LoginAnswersEachKindOfCaller) {
    auto good = backend->login("alice", "alice-password");
    ASSERT_EQ(good.status, 200) << good.raw.body;
    EXPECT_EQ(good.raw.header("Content-Type"), "application/json");
    EXPECT_EQ(good.body["success"], true);
    EXPECT_TRUE(matches(good.body["token"], kTokenShape)) << good.raw.body;
    EXPECT_TRUE(matches(good.body["refresh_token"], kTokenShape)) << good.raw.body;
    EXPECT_NE(good.body["token"], good.body["refresh_token"]);
    EXPECT_EQ(good.body["user_id"], kAliceId);
    EXPECT_EQ(good.body["username"], "alice");
    EXPECT_TRUE(matches(good.body["expires_at"], kUtcTimeShape)) << good.raw.body;
    EXPECT_EQ(good.body["subscription_warning"], "Подписка заканчивается через 3 дня");
    EXPECT_FALSE(good.body.contains("message"));

    struct Case {
        const char* name;
        std::string body;
        int status;
        std::string message;
    };
    // A wrong password and an unknown user get the same status and text, so the answer does not
    // tell which names exist. The ban is reported only once the password is right: bob gets 403
    // with his own password and 401 with another. A password of the wrong type is treated like an
    // absent one.
    const Case refused[] = {
        {"wrong password", R"({"username":"alice","password":"nope"})", 401, "Неверное имя пользователя или пароль"},
        {"unknown user", R"({"username":"carol","password":"alice-password"})", 401, "Неверное имя пользователя или пароль"},
        {"banned user", R"({"username":"bob","password":"bob-password"})", 403, "Аккаунт заблокирован"},
        {"banned user, wrong password", R"({"username":"bob","password":"x"})", 401, "Неверное имя пользователя или пароль"},
        {"no password", R"({"username":"alice"})", 400, "Укажите имя пользователя и пароль"},
        {"password of the wrong type", R"({"username":"alice","password":12345678})", 400, "Укажите имя пользователя и пароль"},
        {"not JSON", "{username", 400, "invalid JSON body"},
        {"not an object", R"(["alice","alice-password"])", 400, "JSON body must be an object"},
    };
    for (const auto& c : refused) {
        // Uses send() because the cases include text that is not JSON, such as "{username", which
        // post() could not produce from a Json value.
        auto reply = backend->send("POST", "/api/client/login", c.body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.body["success"], false) << c.name;
        EXPECT_EQ(reply.body["message"], c.message) << c.name;
        EXPECT_FALSE(reply.body.contains("token")) << c.name;
    }
}

TEST_F(BackendTest, ConfigAndServersNeedAValidBearerToken) {
    const std::string token = signIn();
    const char* paths[] = {"/api/client/config", "/api/client/servers"};
    for (const char* path : paths) {
        // The empty string stands for a request without the Authorization header, the other two
        // for tokens the back end did not issue.
        for (const std::string& bad : {std::string(), std::string("0000"), std::string(64, 'a')}) {
            auto reply = backend->get(path, bad);
            EXPECT_EQ(reply.status, 401) << path << " with token '" << bad << "'";
            EXPECT_EQ(reply.body, Json::parse(R"({"success":false,"message":"invalid token"})")) << path;
        }
        // The token itself is valid, so the refusal can only be due to the scheme.
        auto wrongScheme = backend->send("GET", path, "", {{"Authorization", "Basic " + token}});
        EXPECT_EQ(wrongScheme.status, 401) << path;
        // The same path succeeds with the real token, which ties the refusals above to the
        // credentials and not to the path.
        EXPECT_EQ(backend->get(path, token).status, 200) << path;
    }
    // Empty mac and serial values are accepted: the request still succeeds.
    auto device = backend->post("/api/client/device", {{"mac", ""}, {"serial", ""}, {"platform", "linux"}, {"hostname", "h"}},
                                {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(device.status, 200);
    EXPECT_EQ(device.body, Json::parse(R"({"success":true})"));
    EXPECT_EQ(backend->post("/api/client/device", Json::object()).status, 401);
}

TEST_F(BackendTest, ConfigDescribesTheFirstServerForTheCaller) {
    auto reply = backend->get("/api/client/config", signIn());
    ASSERT_EQ(reply.status, 200) << reply.raw.body;
    // The whole body is compared, so an extra or lost key fails the test, while the order of the
    // keys does not matter. The values are those of server "a", the first in suiteSettings(), and
    // the user_id is that of alice.
    const Json expected = Json::parse(R"({
        "success": true, "user_id": "6f1c8e0a-3b7d-4f2e-9a51-0c2d4e6f8a10", "server": "127.0.0.1:10443",
        "reality": {"server_name": "www.example.com", "server_names": ["www.example.com", "alt.example.com"],
                    "public_key": "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "short_id": "0123456789abcdef",
                    "fingerprint": "chrome", "rotate_sni": true, "sni_rotate_interval": "5m"}})");
    EXPECT_EQ(reply.body, expected);
}

TEST_F(BackendTest, ServersListEveryEntryWithAllItsKeys) {
    auto reply = backend->get("/api/client/servers", signIn());
    ASSERT_EQ(reply.status, 200) << reply.raw.body;
    EXPECT_EQ(reply.body["success"], true);
    // On a Json that is not const, operator[] adds a null for an absent key, so a reply without
    // "servers" fails the array assertion below.
    const Json& servers = reply.body["servers"];
    ASSERT_TRUE(servers.is_array());
    ASSERT_EQ(servers.size(), 2u);
    const char* textKeys[] = {"id",       "name",       "url",         "location",   "address",
                              "public_key", "short_id", "server_name", "fingerprint", "sni_rotate_interval", "status"};
    for (const auto& entry : servers) {
        // contains() has to come first: entry is const, and operator[] on a const Json must not be
        // given a key that is absent.
        for (const char* key : textKeys)
            EXPECT_TRUE(entry.contains(key) && entry[key].is_string()) << key << " in " << entry.dump();
        EXPECT_TRUE(entry["rotate_sni"].is_boolean()) << entry.dump();
        EXPECT_TRUE(entry["server_names"].is_array()) << entry.dump();
    }
    EXPECT_EQ(servers[0]["address"], "127.0.0.1:10443");
    EXPECT_EQ(servers[1]["address"], "[::1]:10444");
    EXPECT_EQ(servers[1]["id"], "b");
    // No status was set for this server, so this checks the default, and the next line the value
    // set in suiteSettings().
    EXPECT_EQ(servers[0].value("status", ""), "online");
    EXPECT_EQ(servers[1].value("status", ""), "maintenance");
}

TEST_F(BackendTest, VersionTokensGateTheClientVersionHeader) {
    auto check = backend->post("/api/client/version/check", {{"version", "2.6.2.7"}, {"platform", "linux"}, {"arch", "amd64"}});
    ASSERT_EQ(check.status, 200) << check.raw.body;
    EXPECT_EQ(check.body["success"], true);
    EXPECT_EQ(check.body["message"], "ok");
    ASSERT_TRUE(matches(check.body["data"]["version_token"], kTokenShape)) << check.raw.body;
    const std::string version = check.body["data"]["version_token"];

    // A refused version gets no data member, and so no version token that could be sent in the
    // header.
    auto old = backend->post("/api/client/version/check", {{"version", "1.0.0"}});
    EXPECT_EQ(old.body["success"], false);
    EXPECT_FALSE(old.body.contains("data"));

    const std::string token = signIn();
    for (const char* path : {"/api/client/config", "/api/client/servers"}) {
        EXPECT_EQ(backend->get(path, token, version).status, 200) << path;
        // The header is optional: leaving it out is accepted, while a wrong value is refused
        // below.
        EXPECT_EQ(backend->get(path, token).status, 200) << path << " without the header";
        // An empty value still goes out as a header, because a std::string makes the optional
        // argument present. The other two are a bare version number and a sign-in token, neither
        // of which was issued as a version token.
        for (const std::string& bad : {std::string(), std::string("2.6.2.7"), token}) {
            auto reply = backend->get(path, token, bad);
            EXPECT_EQ(reply.status, 400) << path << " with '" << bad << "'";
            EXPECT_EQ(reply.body["message"], "Invalid Client version header") << path;
        }
    }
    // The bearer token is valid here, so the 400 comes from the version header, which this
    // endpoint checks as well.
    auto device = backend->post("/api/client/device", Json::object(),
                                {{"Authorization", "Bearer " + token}, {"X-Client-Version", "forged"}});
    EXPECT_EQ(device.status, 400);
}

TEST_F(BackendTest, RegistrationSpendsAnInviteCodeOnce) {
    // The base request that with() patches below. The first use spends "invite-one", so the later
    // registrations that should get past the code check name "invite-two".
    const Json request{{"invite_code", "invite-one"}, {"username", "dave"}, {"password", "dave-password"},
                       {"device_info", {{"platform", "linux"}}}};
    auto first = backend->post("/api/client/register", request);
    ASSERT_EQ(first.status, 200) << first.raw.body;
    EXPECT_TRUE(matches(first.body["token"], kTokenShape));
    EXPECT_TRUE(matches(first.body["user_id"], kUuidShape)) << first.raw.body;
    EXPECT_EQ(first.body["username"], "dave");
    // The token from the registration works at once, without a separate login, and belongs to the
    // new user.
    EXPECT_EQ(backend->get("/api/client/config", first.body["token"].get<std::string>()).body["user_id"], first.body["user_id"]);

    // The name is changed to a free one so that the spent code is what gets refused, not the name
    // dave, which is now taken.
    auto again = backend->post("/api/client/register", with(request, {{"username", "erin"}}));
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.body["message"], "Неверный или уже использованный инвайт-код");

    struct Case {
        const char* name;
        Json patch;
        int status;
    };
    // Apart from the unknown code, these cases use the unspent "invite-two", so the refusal has to
    // come from the name or the password. A taken name is a conflict, 409; a five-character
    // password or a space in the name is a bad request, 400.
    const Case refused[] = {
        {"unknown code", {{"invite_code", "invite-zero"}, {"username", "erin"}}, 400},
        {"taken name", {{"invite_code", "invite-two"}, {"username", "alice"}}, 409},
        {"short password", {{"invite_code", "invite-two"}, {"username", "erin"}, {"password", "12345"}}, 400},
        {"space in the name", {{"invite_code", "invite-two"}, {"username", "e rin"}}, 400},
    };
    for (const auto& c : refused) {
        auto reply = backend->post("/api/client/register", with(request, c.patch));
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.raw.body;
        EXPECT_EQ(reply.body["success"], false) << c.name;
    }

    // The account also works through the ordinary login and keeps the id it got at registration.
    auto signedIn = backend->login("dave", "dave-password");
    EXPECT_EQ(signedIn.status, 200);
    EXPECT_EQ(signedIn.body["user_id"], first.body["user_id"]);
    // The refused attempts left the second code unspent.
    EXPECT_EQ(backend->post("/api/client/register", with(request, {{"invite_code", "invite-two"}, {"username", "erin"}}))
                  .status,
              200);
}

TEST_F(BackendTest, PreflightAndEveryAnswerAllowAnyOrigin) {
    // Sent without a token, since a browser's preflight carries no credentials. The 204 has no
    // body, so the checks look at the status and the headers.
    auto preflight = backend->send("OPTIONS", "/api/client/servers", "",
                                   {{"Origin", "http://127.0.0.1:5173"}, {"Access-Control-Request-Method", "GET"},
                                    {"Access-Control-Request-Headers", "authorization, x-client-version"}});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.raw.header("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(preflight.raw.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
    EXPECT_EQ(preflight.raw.header("Access-Control-Allow-Headers"), "Authorization, Content-Type, X-Client-Version");

    struct Case {
        std::string method, path, body;
        int status;
        std::string message;
    };
    // The POST to config has no token and still gets 405, so the method is checked before the
    // token. A token in the query string does not count as a sign-in. The last body is 64 * 1024 +
    // 1 = 65537 spaces, and it is refused for its size, not as bad JSON.
    const Case cases[] = {
        {"GET", "/api/client/unknown", "", 404, "not found"},
        {"GET", "/api/client/login", "", 405, "method not allowed"},
        {"POST", "/api/client/config", "{}", 405, "method not allowed"},
        {"GET", "/api/client/config?token=x", "", 401, "invalid token"},
        {"POST", "/api/client/login", std::string(64 * 1024 + 1, ' '), 413, "request body too large"},
    };
    for (const auto& c : cases) {
        auto reply = backend->send(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(reply.body["message"], c.message) << c.method << " " << c.path;
        // Errors carry the header too; without it a page from another origin could not read their
        // status or message.
        EXPECT_EQ(reply.raw.header("Access-Control-Allow-Origin"), "*") << c.method << " " << c.path;
    }
    // The 9000 bytes of padding are in a header, not in the body, so this meets the limit on the
    // request head and gets 431 where the large body got 413.
    auto bigHead = backend->send("GET", "/api/client/servers", "", {{"X-Padding", std::string(9000, 'p')}});
    EXPECT_EQ(bigHead.status, 431);
    // The back end is still there for the next caller.
    EXPECT_EQ(backend->login("alice", "alice-password").status, 200);
}

TEST_F(BackendTest, ServesManyClientsAtOnce) {
    constexpr int kClients = 16;
    std::vector<std::thread> clients;
    // Counts the clients that got through both the login and the server list. It is atomic because
    // the client threads raise it at the same time.
    std::atomic<int> served = 0;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            auto login = backend->login("alice", "alice-password");
            // A client that fails here leaves the count short, and the comparison after the joins
            // reports it.
            if (login.status != 200) return;
            if (backend->get("/api/client/servers", login.body["token"].get<std::string>()).status == 200) ++served;
        });
    // The threads hold references to locals of this test, so they have to end before it does, and
    // the count is final only after the last join.
    for (auto& client : clients) client.join();
    EXPECT_EQ(served, kClients);
}

TEST_F(BackendTest, LogsRequestsWithoutSecrets) {
    auto login = backend->login("alice", "alice-password");
    ASSERT_EQ(login.status, 200);
    backend->get("/api/client/config", login.body["token"].get<std::string>());
    // The process is shared, so this text also holds what earlier tests in the same run caused.
    // The search for the password below therefore covers their logins as well, while the token
    // searches concern this login.
    const std::string log = backend->log();
    EXPECT_NE(log.find("[Backend] POST /api/client/login 200"), std::string::npos) << log;
    EXPECT_NE(log.find("[Backend] GET /api/client/config 200"), std::string::npos) << log;
    EXPECT_EQ(log.find("alice-password"), std::string::npos);
    EXPECT_EQ(log.find(login.body["token"].get<std::string>()), std::string::npos);
    EXPECT_EQ(log.find(login.body["refresh_token"].get<std::string>()), std::string::npos);
}

}  // namespace
}  // namespace fernway::backend::test
