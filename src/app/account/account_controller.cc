/*
 * Keeps the signed-in account's tokens and identity behind one mutex and talks to the back end for
 * it. Signing in posts the credentials with this machine's device information, stores the answer
 * and then starts a coroutine that keeps the tokens fresh. That loop ends on a stop signal, at
 * shutdown, or when a due refresh finds a token missing. Requests are sent with the mutex
 * released: values are copied out under the lock, and the answer is stored under a new one. A
 * table of named operations exposes the public calls.
 */
#include "app/account/account_controller.h"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/connection/connection_controller.h"
#include "app/account/base_url.h"
#include "base/log.h"
#include "base/time_text.h"
#include "device/device.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

using namespace std::chrono_literals;

constexpr auto kLoginTimeout = 15s;
constexpr auto kRequestTimeout = 10s;
constexpr const char* kJsonContentType = "application/json";

backend_client::HttpRequest jsonPost(std::string url, std::string body, std::chrono::milliseconds timeout) {
    backend_client::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", kJsonContentType}};
    request.body = std::move(body);
    request.timeout = timeout;
    return request;
}

// A token within five minutes of its expiry counts as due. With a check every minute, a refresh
// that fails can be tried again several times before the token lapses.
constexpr auto kRefreshBeforeExpiry = std::chrono::minutes(5);
constexpr auto kExpiryCheckPeriod = std::chrono::minutes(1);
// A version token lives 3.5 minutes at the back end; a cached one is used for a little less.
constexpr auto kVersionTokenLife = std::chrono::seconds(200);

// The back end refuses a request for its version header (missing or stale) with these words.
bool namesVersionHeader(const backend_client::HttpResponse& response) {
    // Both the status and the wording must match, so any other 400 goes back to the caller without
    // a second attempt.
    return response.status == 400 && (response.body.find("version header") != std::string::npos ||
                                      response.body.find("Client version header") != std::string::npos);
}

// The errors that mean the refresh token itself is no good, as opposed to a passing failure.
bool namesRefreshTokenProblem(const std::string& text) {
    // The search is case-sensitive and runs over the error text built by RefreshAuthToken. The
    // last phrase is the broadest: it also matches that method's own "no refresh token available",
    // whereas the prefix "token refresh failed" matches none of the three.
    return text.find("invalid refresh token") != std::string::npos || text.find("token expired") != std::string::npos ||
           text.find("refresh token") != std::string::npos;
}

using Rows = RowsOf<AccountController>;

// The page reads the answer as {"status", "body"}.
base::Result<json> authenticatedRequest(AccountController& account, const std::string& method, const std::string& path,
                                        std::optional<std::string> body) {
    // Only a request that got no answer is an error here. An HTTP 404 or 500 is a normal result,
    // and the page has to look at its status.
    auto response = account.AuthenticatedRequest(method, path, std::move(body));
    if (!response) return response.error();
    return json{{"status", response->status}, {"body", response->body}};
}

// Maps the names callers use to the methods. AuthenticatedRequest goes through the free function
// above because its HttpResponse has to be turned into JSON first.
constexpr std::array kOperations = {
    Rows::bind<&AccountController::ClientLogin>("ClientLogin"),
    Rows::bind<&AccountController::ClientRegister>("ClientRegister"),
    Rows::bind<&AccountController::RefreshAuthToken>("RefreshAuthToken"),
    Rows::bind<&AccountController::StopTokenRefresh>("StopTokenRefresh"),
    Rows::bind<&AccountController::GetSession>("GetSession"),
    Rows::bind<&AccountController::SignOut>("SignOut"),
    Rows::bind<&AccountController::RegisterDevice>("RegisterDevice"),
    Rows::bind<&AccountController::GetClientConfig>("GetClientConfig"),
    Rows::bind<&AccountController::GetVersionToken>("GetVersionToken"),
    Rows::bind<authenticatedRequest>("AuthenticatedRequest"),
};

}  // namespace

// The table has static storage, so the returned span stays valid for the life of the program.
std::span<const Operation<AccountController>> AccountController::operations() { return kOperations; }

AccountController::AccountController(Settings s, boost::asio::thread_pool& pool, ConnectionController& session)
    : settings(std::move(s)), executor(pool), connection(session) {}

// The signal ends a loop that is waiting now. The stop request is permanent and is checked at each
// wait, so it also reaches a loop that is busy with a request at this moment.
void AccountController::shutdown() {
    StopTokenRefresh();
    refreshTasksEnd.request_stop();
}

json AccountController::GetSession() const {
    // One lock covers all the fields, so the page gets values that belong together. Being signed
    // in means having an access token: after clearTokens the user's name and ID are still
    // reported, with signed_in false. The tokens themselves are not included.
    std::lock_guard lock(mu);
    return {{"signed_in", !authToken.empty()},
            {"user_id", authUserID},
            {"username", authUsername},
            {"expires_at", expiresAt},
            {"server_url", authServerURL}};
}

json AccountController::SignOut() {
    // The tunnel runs on this account's credentials: it must not outlive the session.
    const bool wasConnected = connection.state() != ConnectionState::idle;
    // Disconnecting comes first, while the tokens are still there, and a failure to disconnect
    // does not hold up the sign-out.
    if (wasConnected) {
        base::logf("[Account] Signing out: disconnecting first");
        (void)connection.Disconnect();
    }
    StopTokenRefresh();
    {
        // authServerURL is not cleared, so GetSession and sessionBaseURL still give the last
        // server after a sign-out.
        std::lock_guard lock(mu);
        authToken.clear();
        refreshToken.clear();
        authUserID.clear();
        authUsername.clear();
        expiresAt.clear();
        versionTokens.clear();
    }
    base::logf("[Account] Signed out");
    // Tells whether the connection was other than idle when the sign-out began, not whether
    // Disconnect succeeded.
    return {{"disconnected", wasConnected}};
}

// Needs a session, since sessionRequest fails with "not logged in" when there is no access token.
// Only status 200 counts as registered; even another 2xx is reported as refused.
base::Status AccountController::RegisterDevice(json deviceInfo) {
    auto response = sessionRequest("POST", "/api/client/device", deviceInfo.dump());
    if (!response) return response.error();
    if (response->status != 200) return base::errorf("device registration refused: HTTP {}", response->status);
    return {};
}

std::string AccountController::token() const {
    std::lock_guard lock(mu);
    return authToken;
}

// Removes what grants access but keeps the identity, the expiry and the server address. A later
// RefreshAuthToken then fails before it sends anything.
void AccountController::clearTokens() {
    std::lock_guard lock(mu);
    authToken.clear();
    refreshToken.clear();
}

// Narrower than SignOut: the tunnel, the account's name and the cached version tokens are left as
// they are.
void AccountController::dropRejectedToken() {
    base::logf("[Account] The back end no longer accepts the session's token");
    StopTokenRefresh();
    clearTokens();
}

// Before the first sign-in no server is stored, and the configured default is used.
std::string AccountController::sessionBaseURL() const {
    std::lock_guard lock(mu);
    return authServerURL.empty() ? settings.defaultBackendURL : authServerURL;
}

// Gives the version token for one server, from the cache if it has not expired. `fresh` skips the
// lookup but still stores the new token. An empty result means none could be had, and nothing is
// cached then, so the next call asks again.
std::string AccountController::versionToken(const std::string& baseURL, bool fresh) {
    // Taken before the request, so the cached life also covers the time spent fetching. If the
    // fetch takes 3 of the 200 seconds, the token is used for 197 more, which errs on the early
    // side.
    const auto now = std::chrono::steady_clock::now();
    if (!fresh) {
        std::lock_guard lock(mu);
        if (const auto cached = versionTokens.find(baseURL); cached != versionTokens.end() && cached->second.expires > now)
            return cached->second.token;
    }
    auto token = GetVersionToken(baseURL);
    if (!token || token->empty()) return {};
    std::lock_guard lock(mu);
    versionTokens[baseURL] = {*token, now + kVersionTokenLife};
    return *token;
}

base::Result<backend_client::HttpResponse> AccountController::sessionRequest(const std::string& method,
                                                                             const std::string& path,
                                                                             std::optional<std::string> body) {
    // Copied once and captured by `send`, so a repeated request carries the same bearer token even
    // if a refresh replaces the stored one in between.
    const std::string bearer = token();
    if (bearer.empty()) return base::errorf("not logged in");
    const std::string base = sessionBaseURL();
    const auto send = [&](const std::string& version) {
        backend_client::HttpRequest request;
        request.method = method;
        request.url = base + path;
        request.headers = {{"Content-Type", kJsonContentType}, {"Authorization", "Bearer " + bearer}};
        // With no version token the request still goes out, just without the header, and the back
        // end decides.
        if (!version.empty()) request.headers.emplace_back("X-Client-Version", version);
        if (body) request.body = *body;
        request.timeout = kRequestTimeout;
        return backend_client::SendRequest(request);
    };
    auto response = send(versionToken(base, false));
    // The cached token may have gone stale at the back end, so the request is repeated once with a
    // newly fetched one. The second answer is returned whatever it says, which rules out an
    // endless retry.
    if (response && namesVersionHeader(*response)) response = send(versionToken(base, true));
    return response;
}

LoginResponse AccountController::ClientLogin(std::string serverURL, std::string username, std::string password,
                                             const json&) {
    // ordered_json keeps the order of insertion, so the order of these assignments is the order on
    // the wire.
    nlohmann::ordered_json body;
    body["password"] = std::move(password);
    body["username"] = std::move(username);
    return signIn(serverURL, "/api/client/login", std::move(body), "[ClientLogin]");
}

LoginResponse AccountController::ClientRegister(std::string serverURL, std::string inviteCode, std::string username,
                                                std::string password, const json&) {
    nlohmann::ordered_json body;
    body["invite_code"] = std::move(inviteCode);
    body["password"] = std::move(password);
    body["username"] = std::move(username);
    return signIn(serverURL, "/api/client/register", std::move(body), "[ClientRegister]");
}

// The device information the back end reads is this machine's own, whatever the page passed.
LoginResponse AccountController::signIn(const std::string& serverURL, const std::string& path,
                                        nlohmann::ordered_json fields, std::string_view tag) {
    const std::string base = normalizeBaseURL(serverURL);
    // Read now because the loop further down moves the values out of `fields`.
    const std::string username = fields.value("username", "");
    base::logf("{} Attempting login to {} for user {}", tag, base, username);

    const auto info = device::GetDeviceInfo();
    // A failure to get the ID does not stop the sign-in; the log line then shows an empty ID.
    auto id = device::GetDeviceID();
    base::logf("{} Hardware ID: {}, Platform: {}", tag, id ? *id : std::string(), info.at("platform"));

    // Members in ascending order of their names, as the back end documents them.
    nlohmann::ordered_json deviceInfo;
    for (const auto& [key, value] : info) deviceInfo[key] = value;
    nlohmann::ordered_json body;
    // Inserted ahead of the credentials to keep the names ascending: device_info, invite_code,
    // password, username.
    body["device_info"] = deviceInfo;
    for (auto& [key, value] : fields.items()) body[key] = std::move(value);

    auto request = jsonPost(base + path, body.dump(), kLoginTimeout);
    // Signing in sends the plain build version in this header, whereas sessionRequest puts a
    // version token there.
    request.headers.emplace_back("X-Client-Version", FERNWAY_VERSION);
    auto response = backend_client::SendRequest(request);
    LoginResponse result;
    if (!response) {
        base::logf("{} Network error: {}", tag, response.error());
        result.Message = "Ошибка подключения к серверу: " + response.error().text();
        return result;
    }
    // With exceptions turned off, a body that is not JSON gives a discarded value, which both
    // branches below test for.
    const auto decoded = json::parse(response->body, nullptr, false);
    if (response->status != 200) {
        // A refusal may carry its own message, which is preferred. A 502 with an HTML body has
        // none and becomes "Server error: 502". Success is then forced to false, whatever the body
        // claimed.
        if (!decoded.is_discarded()) (void)fromJson(decoded, result);
        if (result.Message.empty()) result.Message = fmt::format("Server error: {}", response->status);
        result.Success = false;
        if (response->status == 403) base::logf("{} 🚫 Device banned or access denied", tag);
        return result;
    }
    if (decoded.is_discarded() || !fromJson(decoded, result)) {
        // A new object is returned so that no fields decoded before the failure reach the caller.
        LoginResponse invalid;
        invalid.Message = "Invalid server response format";
        return invalid;
    }
    // The server can answer 200 and still refuse. The method returns before anything is stored, so
    // an earlier session stays as it was.
    if (!result.Success) return result;

    base::logf("{} Received token (length: {}), refresh token (length: {})", tag, result.Token.size(),
               result.RefreshToken.size());
    {
        // The fields are replaced under one lock, so no reader sees the new token beside the
        // previous user's name.
        std::lock_guard lock(mu);
        authToken = result.Token;
        refreshToken = result.RefreshToken;
        authUserID = result.UserID;
        authUsername = result.Username;
        authServerURL = base;
        expiresAt = result.ExpiresAt;
    }
    base::logf("{} ✅ Login successful. Token saved.", tag);
    if (!result.RefreshToken.empty())
        base::logf("{} ✅ Refresh token saved (length: {}).", tag, result.RefreshToken.size());
    else
        base::logf("{} ⚠️  Warning: No refresh token in response!", tag);
    base::logf("{} Starting token refresh task", tag);
    // Has to follow the block that stores the tokens, because the loop reads the tokens and the
    // expiry from the members.
    startTokenRefresh();
    return result;
}

// Exchanges the refresh token for a new access token. It is called both by the loop and through
// the operation table, and returns an error without changing the session unless the answer decodes
// and reports success.
base::Status AccountController::RefreshAuthToken() {
    std::string refresh, server;
    {
        std::lock_guard lock(mu);
        refresh = refreshToken;
        server = authServerURL;
    }
    base::logf("[RefreshAuthToken] 🔄 Starting token refresh...");
    base::logf("[RefreshAuthToken] Refresh token exists: {} (length: {})", !refresh.empty(), refresh.size());
    base::logf("[RefreshAuthToken] Server URL: {}", server);
    if (refresh.empty()) {
        base::logf("[RefreshAuthToken] ❌ No refresh token available");
        return base::errorf("no refresh token available");
    }
    if (server.empty()) {
        base::logf("[RefreshAuthToken] ❌ No server URL available");
        return base::errorf("no server URL available");
    }

    const std::string url = normalizeBaseURL(server) + "/api/client/refresh";
    base::logf("[RefreshAuthToken] 📤 Sending refresh request to: {}", url);
    auto response = backend_client::SendRequest(jsonPost(url, json{{"refresh_token", refresh}}.dump(), kRequestTimeout));
    if (!response) {
        base::logf("[RefreshAuthToken] ❌ Failed to connect to server: {}", response.error());
        return base::wrapf(response.error(), "failed to connect to server");
    }
    base::logf("[RefreshAuthToken] 📥 Response status: {}", response->status);
    LoginResponse answer;
    const auto decoded = json::parse(response->body, nullptr, false);
    if (decoded.is_discarded() || !fromJson(decoded, answer)) {
        // The body of a refresh answer holds no token when it cannot be decoded, but cut it anyway.
        const auto body = response->body.substr(0, 200);
        base::logf("[RefreshAuthToken] ❌ Failed to parse response: {}, body: {}", "invalid JSON", body);
        return base::wrapf(base::errorf("invalid JSON"), "failed to parse response");
    }
    // The HTTP status is only logged; the outcome rests on the success field of the body. The
    // server's message becomes part of the error text, where the refresh loop looks for signs of a
    // bad refresh token.
    if (!answer.Success) {
        base::logf("[RefreshAuthToken] ❌ Token refresh failed: {}", answer.Message);
        return base::errorf("token refresh failed: {}", answer.Message);
    }
    {
        std::lock_guard lock(mu);
        authToken = answer.Token;
        // The back end may leave out the refresh token or the expiry. An empty value must not
        // overwrite the stored one, or the next refresh would have nothing to send.
        if (!answer.RefreshToken.empty()) refreshToken = answer.RefreshToken;
        if (!answer.ExpiresAt.empty()) expiresAt = answer.ExpiresAt;
    }
    if (!answer.RefreshToken.empty())
        base::logf("[RefreshAuthToken] ✅ New refresh token received");
    else
        base::logf("[RefreshAuthToken] ⚠️  No new refresh token in response, keeping old one");
    base::logf("[RefreshAuthToken] ✅ Token refreshed successfully (new token length: {})", answer.Token.size());
    return {};
}

void AccountController::startTokenRefresh() {
    // A strand of its own: the stop signal reaches the task's timer from other threads.
    boost::asio::co_spawn(boost::asio::make_strand(executor), tokenRefreshLoop(refreshTasksEnd.get_token()),
                          boost::asio::detached);
}

void AccountController::StopTokenRefresh() {
    (void)tokenRefreshStop.trySend();
}

bool AccountController::expiresSoon() const {
    std::lock_guard lock(mu);
    // An empty or unreadable expiry gives false, which leaves such a token to the fixed schedule.
    // A token that runs out in 4 minutes gives true, and so does one already expired, since the
    // difference is then negative.
    const auto expiry = base::parseRFC3339(expiresAt);
    return expiry && *expiry - std::chrono::system_clock::now() < kRefreshBeforeExpiry;
}

// Sleeps until the nearest of three deadlines: the one-time first attempt, the regular tick and
// the expiry check. RefreshAuthToken is a plain call, not awaited, so it occupies the thread
// running this coroutine until the request ends.
boost::asio::awaitable<void> AccountController::tokenRefreshLoop(std::stop_token stop) {
    base::logf("[TokenRefresh] Starting token refresh task");
    // Sent before this loop's own first wait, so the signal can only reach an earlier loop and not
    // this one.
    if (tokenRefreshStop.trySend()) base::logf("[TokenRefresh] Stopped previous refresh loop");
    const auto start = std::chrono::steady_clock::now();
    auto nextTick = start + settings.refreshPeriod;
    // Optional because it is used once: it is reset after the first attempt and then no longer
    // takes part in choosing a deadline.
    std::optional firstAttempt = start + settings.firstRefreshDelay;
    // Beside the fixed schedule, a token that the back end lets live less than the schedule's
    // period is refreshed before it lapses: checked at once and then once a minute.
    auto nextExpiryCheck = start;
    base::logf("[TokenRefresh] ✅ Token refresh loop started, will refresh every 5 minutes");

    auto tokensPresent = [this](bool logWhich) {
        std::lock_guard lock(mu);
        if (logWhich)
            base::logf("[TokenRefresh] Access token present: {}, refresh token present: {}", !authToken.empty(),
                       !refreshToken.empty());
        return !authToken.empty() && !refreshToken.empty();
    };
    for (;;) {
        // On a tie the first attempt goes before the others, and the regular tick before the
        // expiry check. With a delay of 1 minute and a period of 5, the wake-ups are: check at 0,
        // first attempt and then check at 1, checks at 2, 3 and 4, tick and then check at 5.
        const bool firstIsNext = firstAttempt && *firstAttempt <= nextTick && *firstAttempt <= nextExpiryCheck;
        const bool expiryIsNext = !firstIsNext && nextExpiryCheck < nextTick;
        const auto wakeAt = firstIsNext ? *firstAttempt : expiryIsNext ? nextExpiryCheck : nextTick;
        const auto wake = co_await tokenRefreshStop.waitUntil(wakeAt, stop);
        // Shutdown and the stop signal both end the loop without touching the tokens; whoever
        // stopped it decides about those.
        if (wake == Rendezvous::Wake::stopped) co_return;
        if (wake == Rendezvous::Wake::signalled) {
            base::logf("[TokenRefresh] 🛑 Stopping token refresh (received stop signal)");
            co_return;
        }
        if (expiryIsNext) {
            // Moved on before any `continue`, or the loop would wake for the same deadline again
            // at once. It is counted from the previous deadline rather than from now, so time
            // spent on requests does not shift the schedule.
            nextExpiryCheck += kExpiryCheckPeriod;
            // Missing tokens only skip this check; it is the first attempt and the regular tick
            // that end the loop over them.
            if (!expiresSoon() || !tokensPresent(false)) continue;
            base::logf("[TokenRefresh] ⏰ The access token expires within 5 minutes: refreshing now");
            if (auto refreshed = RefreshAuthToken(); !refreshed)
                base::logf("[TokenRefresh] ❌ Failed to refresh token: {}", refreshed.error());
            // A failed refresh is only logged here and keeps the tokens. The next check, a minute
            // later, tries again while the token is still due.
            continue;
        }
        if (firstIsNext) {
            firstAttempt.reset();
            base::logf("[TokenRefresh] ⏰ First refresh attempt (1 minute after login)");
            // This deadline and the tick stop the loop when either token is missing, since a
            // refresh could not succeed. The next sign-in starts a new loop.
            if (!tokensPresent(true)) {
                base::logf("[TokenRefresh] ❌ No tokens available, stopping refresh");
                co_return;
            }
            if (auto refreshed = RefreshAuthToken(); refreshed)
                base::logf("[TokenRefresh] ✅ First refresh successful");
            else
                base::logf("[TokenRefresh] ❌ Failed to refresh token: {}", refreshed.error());
            continue;
        }
        nextTick += settings.refreshPeriod;
        if (!tokensPresent(false)) {
            base::logf("[TokenRefresh] ❌ No tokens available, stopping refresh");
            co_return;
        }
        base::logf("[TokenRefresh] ⏰ Scheduled refresh (every 5 minutes)");
        auto refreshed = RefreshAuthToken();
        if (refreshed) {
            base::logf("[TokenRefresh] ✅ Scheduled refresh successful");
            continue;
        }
        base::logf("[TokenRefresh] ❌ Failed to refresh token: {}", refreshed.error());
        // Only an error that names the refresh token clears the session; after a network failure
        // the tokens stay for the next tick. Once they are cleared, the loop keeps running until
        // its next tick finds them gone and ends it.
        if (namesRefreshTokenProblem(refreshed.error().text())) {
            base::logf("[TokenRefresh] ⚠️  Refresh token invalid or expired, clearing tokens");
            clearTokens();
            base::logf("[TokenRefresh] 🧹 Tokens cleared");
        }
    }
}

// Uses only the address and token it is given, not the stored session, and leaves the members
// untouched.
base::Result<json> AccountController::GetClientConfig(const std::string& serverURL, const std::string& token) {
    backend_client::HttpRequest request;
    request.url = serverURL + "/api/client/config";
    request.headers = {{"Authorization", "Bearer " + token}};
    request.timeout = kRequestTimeout;
    auto response = backend_client::SendRequest(request);
    if (!response) return base::wrapf(response.error(), "failed to connect to server");
    auto decoded = json::parse(response->body, nullptr, false);
    if (decoded.is_discarded()) return base::wrapf(base::errorf("invalid JSON"), "failed to parse response");
    // The body decides, not the HTTP status. Success must be the boolean true, so 1 or "true" does
    // not count. Otherwise a string message becomes the error, and a body without one, such as an
    // array, gives "Unknown error".
    if (decoded.is_object()) {
        const auto success = decoded.find("success");
        if (success != decoded.end() && success->is_boolean() && success->get<bool>()) return decoded;
        const auto message = decoded.find("message");
        if (message != decoded.end() && message->is_string()) return base::Error(message->get<std::string>());
    }
    return base::errorf("Unknown error");
}

// An error is returned only when the request itself fails. A refusal or an answer without a token
// gives an empty string, and versionToken treats both cases as having none.
base::Result<std::string> AccountController::GetVersionToken(const std::string& serverURL) {
    // What this build says about itself; the back end decides whether it trusts it.
    const json body = {{"version", FERNWAY_VERSION}, {"platform", device::kPlatform}, {"arch", device::kArch}};
    auto response = backend_client::SendRequest(jsonPost(serverURL + "/api/client/version/check", body.dump(), kRequestTimeout));
    if (!response) return response.error();
    if (response->status != 200) return std::string();
    const auto decoded = json::parse(response->body, nullptr, false);
    // The object test must come first, because value() throws on any other kind of JSON.
    if (!decoded.is_object() || !decoded.value("success", false)) return std::string();
    const auto data = decoded.find("data");
    if (data == decoded.end() || !data->is_object() || !data->contains("version_token")) return std::string();
    const auto& token = (*data)["version_token"];
    // Null is caught here because dump() would turn it into the text "null", which would then be
    // sent as a token.
    if (token.is_null()) return std::string();
    // A token that is not a string is passed on as its JSON text: the number 123 becomes "123".
    return token.is_string() ? token.get<std::string>() : token.dump();
}

base::Result<backend_client::HttpResponse> AccountController::AuthenticatedRequest(const std::string& method,
                                                                                 const std::string& path,
                                                                                 std::optional<std::string> body) {
    std::string token;
    {
        std::lock_guard lock(mu);
        token = authToken;
    }
    // Checked before the request is built, so without a session nothing is sent.
    if (token.empty()) return base::errorf("not logged in");
    backend_client::HttpRequest request;
    request.method = method;
    request.url = settings.defaultBackendURL + path;
    request.headers = {{"Content-Type", kJsonContentType}, {"Authorization", "Bearer " + token}};
    if (body) request.body = std::move(*body);
    request.timeout = kRequestTimeout;
    // The answer is returned with any status. Unlike sessionRequest, this call adds no version
    // header and does not repeat a refused request.
    return backend_client::SendRequest(request);
}

}  // namespace fernway::app
