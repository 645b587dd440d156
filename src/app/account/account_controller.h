// The back-end session, owned here alone: sign-in and registration, the bearer token kept fresh in
// the background, sign-out, and the requests that need the token or the version token. The page
// asks for what it shows and never holds a token of its own. Tokens live only in memory and only
// their length or presence is ever logged.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/account/login_response.h"
#include "app/account/rendezvous.h"
#include "app/operations/operation_binder.h"
#include "backend_client/http_client.h"
#include "base/error.h"

namespace fernway::app {

class ConnectionController;

class AccountController {
public:
    struct Settings {
        std::string defaultBackendURL;
        std::chrono::milliseconds firstRefreshDelay;
        std::chrono::milliseconds refreshPeriod;
    };

    // Signing out ends `connection`'s tunnel first; the refresh task runs on `executor`.
    AccountController(Settings settings, boost::asio::thread_pool& executor, ConnectionController& connection);
    // Ends the refresh task at its next wait; call before the executor is joined.
    void shutdown();

    LoginResponse ClientLogin(std::string serverURL, std::string username, std::string password,
                              const nlohmann::json& deviceInfo);
    // The same through "/api/client/register" with an invite code.
    LoginResponse ClientRegister(std::string serverURL, std::string inviteCode, std::string username,
                                 std::string password, const nlohmann::json& deviceInfo);
    base::Status RefreshAuthToken();
    void StopTokenRefresh();
    // Who is signed in, without any token: "signed_in", "user_id", "username", "expires_at", "server_url".
    nlohmann::json GetSession() const;
    // Ends the tunnel, then forgets the session. "disconnected" says whether a tunnel was ended.
    nlohmann::json SignOut();
    // Tells the back end which device signed in (with a fresh version token); the page ignores failures.
    base::Status RegisterDevice(nlohmann::json deviceInfo);

    base::Result<nlohmann::json> GetClientConfig(const std::string& serverURL, const std::string& token);
    base::Result<std::string> GetVersionToken(const std::string& serverURL);
    base::Result<backend_client::HttpResponse> AuthenticatedRequest(const std::string& method, const std::string& path,
                                                                    std::optional<std::string> body);

    // A request to the session's back end with the bearer token and a version token; a refusal
    // that names the version header is retried once with a fresh one. Fails with "not logged in".
    base::Result<backend_client::HttpResponse> sessionRequest(const std::string& method, const std::string& path,
                                                              std::optional<std::string> body = std::nullopt);
    std::string token() const;
    // The answer said the token is no longer accepted: the session is over, the tunnel is not.
    void dropRejectedToken();

    static std::span<const Operation<AccountController>> operations();

private:
    LoginResponse signIn(const std::string& serverURL, const std::string& path, nlohmann::ordered_json body,
                         std::string_view tag);
    std::string sessionBaseURL() const;
    // Cached for a while per base URL, as the back end lets a version token live; `fresh` asks anew.
    std::string versionToken(const std::string& baseURL, bool fresh);
    void startTokenRefresh();
    // The back end's expiry of the access token is less than five minutes away (or past).
    bool expiresSoon() const;
    boost::asio::awaitable<void> tokenRefreshLoop(std::stop_token stop);
    void clearTokens();

    const Settings settings;
    boost::asio::thread_pool& executor;
    ConnectionController& connection;

    mutable std::mutex mu;  // guards the session below; never held during a request
    std::string authToken;
    std::string refreshToken;
    std::string authUserID;
    std::string authUsername;
    std::string authServerURL;
    std::string expiresAt;
    struct CachedToken {
        std::string token;
        std::chrono::steady_clock::time_point expires;
    };
    std::map<std::string, CachedToken> versionTokens;  // by base URL

    Rendezvous tokenRefreshStop;       // reaches a refresh task only while it waits
    std::stop_source refreshTasksEnd;  // the App going away: every refresh task ends at its next wait
};

}  // namespace fernway::app
