// The back-end session against the development back end: sign-in outcomes, the refresh task on
// an injected schedule, and the requests that carry the bearer token.
#include <algorithm>

#include "app_fixture.h"
#include "integration/backend/backend_process.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;
using backend::test::BackendProcess;

// Shared by both accounts, so the tests tell them apart by name and not by ID.
constexpr const char* kUserId = "3c4d5e6f-7a8b-4c9d-8e0f-1a2b3c4d5e6f";

backend::Settings accounts() {
    backend::Settings s;
    s.accounts = {backend::test::account("user", "user-password", kUserId),
                  backend::test::account("banned", "banned-password", kUserId, true)};
    // Index 0 is the account "user", so the order of the list above matters.
    s.accounts[0].subscriptionWarning = "Подписка заканчивается через 3 дня";
    s.servers = {backend::test::server("a", "127.0.0.1:10443")};
    s.inviteCodes = {"invite-one"};
    return s;
}

class SessionTest : public AppTest {
protected:
    // Counts lines, not occurrences: a line that contains the part twice adds one.
    std::size_t count(std::string_view part) const {
        const auto lines = capturedLog.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }

    // Waits until `times` log lines contain `part`.
    bool waitForLog(std::string_view part, std::chrono::milliseconds limit = 10s, std::size_t times = 1) {
        // The count covers the whole log since the test began, not just lines written after the
        // call. To wait for another occurrence, ask for a higher total: a second wait for 1
        // returns at once.
        for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
            if (count(part) >= times) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
};

TEST_F(SessionTest, SignInOutcomesAreAnswersNeverErrors) {
    // Declared before the App, so it is destroyed after it: the App's refresh task ends while the
    // back end is still there.
    BackendProcess backend(accounts());
    auto app = makeApp();
    const std::string base = backend.url("");

    auto wrong = app->account().ClientLogin(base, "user", "wrong", json::object());
    // ClientLogin returns a plain result and not an error, so the page has one shape to read;
    // Success tells the outcome and Message the reason.
    EXPECT_FALSE(wrong.Success);
    EXPECT_FALSE(wrong.Message.empty());
    EXPECT_TRUE(wrong.Token.empty());

    auto banned = app->account().ClientLogin(base, "banned", "banned-password", json::object());
    EXPECT_FALSE(banned.Success);
    EXPECT_TRUE(logged("[ClientLogin] 🚫 Device banned or access denied"));

    // Nothing listens on a port that was just found free, so the connection itself fails, unlike
    // the two refusals above, which the back end gave.
    auto down = app->account().ClientLogin(fmt::format("http://127.0.0.1:{}", test::freePort()), "user", "user-password", {});
    EXPECT_FALSE(down.Success);
    EXPECT_TRUE(down.Message.starts_with("Ошибка подключения к серверу: ")) << down.Message;

    // No scheme and a trailing slash: normalised to http:// and no slash.
    auto good = app->account().ClientLogin(base.substr(std::string("http://").size()) + "/", "user", "user-password", {});
    ASSERT_TRUE(good.Success) << good.Message;
    EXPECT_EQ(good.UserID, kUserId);
    EXPECT_FALSE(good.RefreshToken.empty());
    // Set in accounts() and carried through the sign-in answer to the JSON key that the page
    // reads.
    EXPECT_EQ(toJson(good)["subscription_warning"], "Подписка заканчивается через 3 дня") << "the page shows it";
    EXPECT_TRUE(logged("[ClientLogin] ✅ Login successful. Token saved."));
    // Neither token reaches the log.
    for (const auto& line : capturedLog.lines()) {
        // An empty token would be found at position 0 of every line, so the loop also fails when
        // no token came. The log is not empty here, as the check before the loop found a line in
        // it.
        EXPECT_EQ(line.find(good.Token), std::string::npos) << line;
        EXPECT_EQ(line.find(good.RefreshToken), std::string::npos) << line;
    }

    // The token is passed by the caller, so the next call can try a wrong one without touching the
    // saved session.
    auto config = app->account().GetClientConfig(base, good.Token);
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ((*config)["user_id"], kUserId);
    auto refused = app->account().GetClientConfig(base, "not-a-token");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "invalid token");

    auto version = app->account().GetVersionToken(base);
    ASSERT_TRUE(version.ok()) << version.error().text();
    EXPECT_FALSE(version->empty());
    // Asks the back end directly, with both tokens, to show that it accepts the version token the
    // App was given.
    EXPECT_EQ(backend.get("/api/client/servers", good.Token, *version).status, 200);

    app->account().StopTokenRefresh();
    // The task is still waiting for its first refresh, a minute away by default, so the signal
    // must wake it from that wait.
    EXPECT_TRUE(waitForLog("[TokenRefresh] 🛑 Stopping token refresh (received stop signal)"));
}

TEST_F(SessionTest, TheRefreshTaskKeepsTheTokenFreshAndLetsGoOfARejectedOne) {
    // Refresh tokens live one second: the first refresh (at 200 ms) succeeds, the scheduled one
    // (at 3 s) finds its refresh token expired, clears both tokens, and the next tick ends the task.
    BackendProcess backend(accounts(), {"--refresh-ttl", "1"});
    auto options = optionsFor();
    options.defaultBackendURL = backend.url("");
    options.firstRefreshDelay = 200ms;
    options.refreshPeriod = 3s;
    auto app = App::NewApp(options);

    auto login = app->account().ClientLogin(backend.url(""), "user", "user-password", {});
    ASSERT_TRUE(login.Success) << login.Message;
    ASSERT_TRUE(waitForLog("[TokenRefresh] ✅ First refresh successful"));
    // The path is relative: the App adds the back end's address and its own token.
    auto fresh = app->account().AuthenticatedRequest("GET", "/api/client/config", std::nullopt);
    ASSERT_TRUE(fresh.ok()) << fresh.error().text();
    EXPECT_EQ(fresh->status, 200);  // the token the refresh brought works

    // The refresh token brought at 200 ms expires at about 1.2 s, so the refresh at 3 s is
    // rejected and clears both. The task notices at the next tick, about 6 s, and 15 s leaves room
    // for a slow machine.
    ASSERT_TRUE(waitForLog("[TokenRefresh] 🧹 Tokens cleared", 15s));
    EXPECT_TRUE(waitForLog("[TokenRefresh] ❌ No tokens available, stopping refresh", 15s));
    auto after = app->account().AuthenticatedRequest("GET", "/api/client/config", std::nullopt);
    ASSERT_FALSE(after.ok());
    // With its tokens cleared the App refuses by itself, whereas a request refused by the back end
    // would carry a status.
    EXPECT_EQ(after.error().text(), "not logged in");
}

TEST_F(SessionTest, ASignInStopsTheWaitingRefreshTaskAndTheAppEndsTheLastOne) {
    constexpr std::string_view kStarted = "[TokenRefresh] ✅ Token refresh loop started";
    constexpr std::string_view kStopped = "[TokenRefresh] 🛑 Stopping token refresh (received stop signal)";
    constexpr std::string_view kReplaced = "[TokenRefresh] Stopped previous refresh loop";
    BackendProcess backend(accounts());
    auto app = makeApp();  // the default schedule: every task waits a minute before its first refresh
    // nth is the total of tasks started so far, as waitForLog counts from the start of the test.
    // Waiting for the line matters: the next sign-in must find the task already running to stop
    // it. A failed ASSERT leaves only this lambda, not the test.
    const auto signIn = [&](std::size_t nth) {
        ASSERT_TRUE(app->account().ClientLogin(backend.url(""), "user", "user-password", {}).Success);
        ASSERT_TRUE(waitForLog(kStarted, 10s, nth));
    };

    for (std::size_t nth = 1; nth <= 3; ++nth) signIn(nth);
    EXPECT_TRUE(waitForLog(kStopped, 10s, 2));
    // Three sign-ins make two replacements: the second stops the first task and the third stops
    // the second, while the third task still waits.
    EXPECT_EQ(count(kReplaced), 2u);

    app->account().StopTokenRefresh();
    EXPECT_TRUE(waitForLog(kStopped, 10s, 3));
    app->account().StopTokenRefresh();  // no task waits: the signal is lost, not kept for the next one
    signIn(4);
    // Still two: the fourth sign-in found no task to replace, since StopTokenRefresh had ended the
    // third.
    EXPECT_EQ(count(kReplaced), 2u);

    // The App going away ends the last task, which would otherwise wait out its minute.
    const auto start = std::chrono::steady_clock::now();
    app.reset();
    // Half of the minute the task would otherwise wait, so passing means it was woken.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);  // the bound, not a speed check
}

TEST_F(SessionTest, TheAppAloneHoldsTheSessionAndThePageAsksForWhatItShows) {
    BackendProcess backend(accounts());
    auto options = optionsFor();
    options.defaultBackendURL = backend.url("");
    auto app = App::NewApp(options);
    // For operations that must succeed. A failure is recorded and a null value returned, so the
    // test goes on; an expected refusal goes through app->Call instead.
    const auto call = [&](const char* operation, json args = json::array()) {
        auto answer = app->Call(operation, args);
        EXPECT_TRUE(answer.ok()) << operation << ": " << answer.error().text();
        return answer.ok() ? *answer : json();
    };

    EXPECT_EQ(call("GetSession")["signed_in"], false);
    // The call succeeds and carries the reason in a field, so the page can get an error and a list
    // in one answer, as after SignOut below.
    EXPECT_EQ(call("LoadServers")["error"], "not logged in");
    auto login = call("ClientLogin", json::array({backend.url(""), "user", "user-password", json::object()}));
    ASSERT_EQ(login["success"], true) << login.dump();
    const auto session = call("GetSession");
    EXPECT_EQ(session["signed_in"], true);
    EXPECT_EQ(session["user_id"], kUserId);
    EXPECT_EQ(session["username"], "user");
    // The sign-in answer supplies the token to search for; what GetSession returns must not
    // contain it anywhere, hence the search in the whole dump.
    EXPECT_EQ(session.dump().find(login["token"].get<std::string>()), std::string::npos) << "no token reaches the page";

    // The list comes from the back end through the App, typed, with the fields a connection needs.
    const auto loaded = call("LoadServers");
    EXPECT_FALSE(loaded.contains("error")) << loaded.dump();
    EXPECT_TRUE(loaded["fetched_at"].is_string());
    ASSERT_EQ(loaded["servers"].size(), 1u) << loaded.dump();
    const auto& server = loaded["servers"][0];
    EXPECT_EQ(server["address"], "127.0.0.1:10443");
    // A marker and not a time, so code that sorts or shows latencies has to treat it apart.
    EXPECT_EQ(server["latency"], -1) << "never measured";
    const auto params = call("GetConnectionParams", json::array({server["id"], nullptr}));
    EXPECT_EQ(params["user_id"], kUserId) << "from the user's configuration, with the App's own token";
    EXPECT_EQ(params["address"], "127.0.0.1:10443");
    EXPECT_EQ(params["public_key"], server["public_key"]);
    // An ID that is not in the list is refused with a message for the user, not answered with
    // empty parameters.
    EXPECT_EQ(app->Call("GetConnectionParams", json::array({"no-such-id", nullptr})).error().text(),
              "Выберите сервер ускорения");
    EXPECT_TRUE(call("RegisterDevice", json::array({json{{"mac", ""}, {"platform", "linux"}}})).is_null());

    // False because no tunnel was up for the sign-out to close.
    EXPECT_EQ(call("SignOut")["disconnected"], false);
    EXPECT_EQ(call("GetSession")["signed_in"], false);
    const auto cached = call("LoadServers");
    EXPECT_EQ(cached["error"], "not logged in");
    // Error and list arrive together, so a filled list does not mean that the user is signed in.
    EXPECT_EQ(cached["servers"].size(), 1u) << "the saved list stays for the next sign-in";

    auto registered = call("ClientRegister", json::array({backend.url(""), "invite-one", "newcomer", "newcomer-password",
                                                          json::object()}));
    EXPECT_EQ(registered["success"], true) << registered.dump();
    // Registering signs the new user in as well; no ClientLogin came between.
    EXPECT_EQ(call("GetSession")["username"], "newcomer");
}

TEST_F(SessionTest, EachRefreshSpendsItsTokenAndTheAppKeepsTheNewOne) {
    BackendProcess backend(accounts());
    auto options = optionsFor();
    options.defaultBackendURL = backend.url("");
    options.firstRefreshDelay = 100ms;
    options.refreshPeriod = 700ms;
    auto app = App::NewApp(options);
    ASSERT_TRUE(app->account().ClientLogin(backend.url(""), "user", "user-password", {}).Success);
    ASSERT_TRUE(waitForLog("[TokenRefresh] ✅ First refresh successful"));
    // Two scheduled refreshes after the first: each needs the token the one before it brought.
    ASSERT_TRUE(waitForLog("[TokenRefresh] ✅ Scheduled refresh successful", 10s, 2));
    // One new refresh token for each response: a refresh that was refused, or that brought no new
    // token, would leave the first count behind.
    EXPECT_EQ(count("[RefreshAuthToken] ✅ New refresh token received"), count("[RefreshAuthToken] 📥 Response status"));
    const auto request = app->account().AuthenticatedRequest("GET", "/api/client/config", std::nullopt);
    ASSERT_TRUE(request.ok()) << request.error().text();
    EXPECT_EQ(request->status, 200);
}

}  // namespace
}  // namespace fernway::app
