// The back-end session: login, the bearer token kept fresh in the background, and the requests
// that read the user's configuration and the version token. Tokens live only in memory and only
// their length or presence is ever logged.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "app/app.h"
#include "app/base_url.h"
#include "base/log.h"
#include "device/device.h"

namespace fernway::app {
namespace {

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

// The errors that mean the refresh token itself is no good, as opposed to a passing failure.
bool namesRefreshTokenProblem(const std::string& text) {
    // Matches on the error text that RefreshAuthToken returns. Its own prefix "token refresh
    // failed: " has the words in the other order and does not match by itself, so the back end's
    // message decides: "token refresh failed: token expired" matches, a bare connection failure
    // does not.
    return text.find("invalid refresh token") != std::string::npos || text.find("token expired") != std::string::npos ||
           text.find("refresh token") != std::string::npos;
}

}  // namespace

// Reports failures in the returned Message instead of an error type. The session's fields change
// only after a 200 answer that decodes and says success, so a failed login leaves an earlier
// session as it was. The call waits for the back end, up to kLoginTimeout.
LoginResponse App::ClientLogin(std::string serverURL, std::string username, std::string password, const json&) {
    const std::string base = normalizeBaseURL(serverURL);
    base::logf("[ClientLogin] Attempting login to {} for user {}", base, username);

    const auto info = device::GetDeviceInfo();
    auto id = device::GetDeviceID();
    // A device ID that cannot be read only leaves this log field empty and the login goes on. at()
    // throws when the device information has no "platform".
    base::logf("[ClientLogin] Hardware ID: {}, Platform: {}", id ? *id : std::string(), info.at("platform"));

    // Members in ascending order of their names, as the back end documents them.
    nlohmann::ordered_json deviceInfo;
    for (const auto& [key, value] : info) deviceInfo[key] = value;
    // ordered_json writes members in the order they were inserted, so the order of these
    // assignments is the order in the request.
    nlohmann::ordered_json body;
    body["device_info"] = deviceInfo;
    body["password"] = std::move(password);
    body["username"] = username;

    auto request = jsonPost(base + "/api/client/login", body.dump(), kLoginTimeout);
    request.headers.emplace_back("X-Client-Version", FERNWAY_VERSION);
    auto response = backend_client::SendRequest(request);
    LoginResponse result;
    if (!response) {
        base::logf("[ClientLogin] Network error: {}", response.error());
        result.Message = "Ошибка подключения к серверу: " + response.error().text();
        return result;
    }
    const auto decoded = json::parse(response->body, nullptr, false);
    if (response->status != 200) {
        if (!decoded.is_discarded()) (void)fromJson(decoded, result);
        if (result.Message.empty()) result.Message = fmt::format("Server error: {}", response->status);
        // Set after fromJson, so a body that claims success cannot override an error status. An
        // HTTP 500 with an HTML page ends here as "Server error: 500", since nothing filled
        // Message.
        result.Success = false;
        if (response->status == 403) base::logf("[ClientLogin] 🚫 Device banned or access denied");
        return result;
    }
    // A new response is returned so that fields a failed read may have filled do not reach the
    // caller.
    if (decoded.is_discarded() || !fromJson(decoded, result)) {
        LoginResponse invalid;
        invalid.Message = "Invalid server response format";
        return invalid;
    }
    if (!result.Success) return result;

    base::logf("[ClientLogin] Received token (length: {}), refresh token (length: {})", result.Token.size(),
               result.RefreshToken.size());
    {
        // One exclusive lock covers all five fields, so a reader never pairs one login's token
        // with another's server. An empty refresh token is stored too, which makes the refresh
        // task end at its first attempt.
        std::unique_lock lock(mu);
        authToken = result.Token;
        refreshToken = result.RefreshToken;
        authUserID = result.UserID;
        authUsername = result.Username;
        authServerURL = base;
    }
    base::logf("[ClientLogin] ✅ Login successful. Token saved.");
    if (!result.RefreshToken.empty())
        base::logf("[ClientLogin] ✅ Refresh token saved (length: {}).", result.RefreshToken.size());
    else
        base::logf("[ClientLogin] ⚠️  Warning: No refresh token in response!");
    base::logf("[ClientLogin] Starting token refresh task");
    // Started after the tokens are stored and the lock is released, because the task takes mu
    // itself to look for them.
    startTokenRefresh();
    return result;
}

// Copies what it needs under a shared lock, sends the request without any lock, then stores the
// answer under an exclusive one. Other users of mu are therefore not held up for the length of a
// network call.
base::Status App::RefreshAuthToken() {
    std::string refresh, server;
    {
        std::shared_lock lock(mu);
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
    // The status is only logged; success is judged by the decoded body. A 401 whose JSON says no
    // success becomes "token refresh failed: " plus its message, which tokenRefreshLoop then
    // inspects.
    base::logf("[RefreshAuthToken] 📥 Response status: {}", response->status);
    LoginResponse answer;
    const auto decoded = json::parse(response->body, nullptr, false);
    if (decoded.is_discarded() || !fromJson(decoded, answer)) {
        // The body of a refresh answer holds no token when it cannot be decoded, but cut it anyway.
        const auto body = response->body.substr(0, 200);
        base::logf("[RefreshAuthToken] ❌ Failed to parse response: {}, body: {}", "invalid JSON", body);
        return base::wrapf(base::errorf("invalid JSON"), "failed to parse response");
    }
    if (!answer.Success) {
        base::logf("[RefreshAuthToken] ❌ Token refresh failed: {}", answer.Message);
        return base::errorf("token refresh failed: {}", answer.Message);
    }
    {
        std::unique_lock lock(mu);
        authToken = answer.Token;
        // An answer without a refresh token means the old one stays in use; overwriting it with an
        // empty string would end the refresh loop at its next check.
        if (!answer.RefreshToken.empty()) refreshToken = answer.RefreshToken;
    }
    if (!answer.RefreshToken.empty())
        base::logf("[RefreshAuthToken] ✅ New refresh token received");
    else
        base::logf("[RefreshAuthToken] ⚠️  No new refresh token in response, keeping old one");
    base::logf("[RefreshAuthToken] ✅ Token refreshed successfully (new token length: {})", answer.Token.size());
    return {};
}

// Returns at once and nobody waits for the loop. The loop uses this App's members, so the App must
// outlive it; refreshTasksEnd supplies the token that ends it.
void App::startTokenRefresh() {
    // A strand of its own: the stop signal reaches the task's timer from other threads.
    boost::asio::co_spawn(boost::asio::make_strand(executor), tokenRefreshLoop(refreshTasksEnd.get_token()),
                          boost::asio::detached);
}

// Ends the loop but leaves the tokens in place. The result is ignored because having no loop to
// stop is no error here.
void App::StopTokenRefresh() {
    (void)tokenRefreshStop.trySend();
}

// Keeps two deadlines counted from the same start: a single early attempt and a repeating tick.
// With a first delay of 1 minute and a period of 5, attempts fall at 1, 5, 10 and 15 minutes. It
// ends on the stop token, on the stop signal, or when either token is missing.
boost::asio::awaitable<void> App::tokenRefreshLoop(std::stop_token stop) {
    base::logf("[TokenRefresh] Starting token refresh task");
    // Sent before this loop's own first wait, so the signal is meant for an earlier loop and not
    // for this one.
    if (tokenRefreshStop.trySend()) base::logf("[TokenRefresh] Stopped previous refresh loop");
    const auto start = std::chrono::steady_clock::now();
    auto nextTick = start + options.refreshPeriod;
    std::optional firstAttempt = start + options.firstRefreshDelay;
    base::logf("[TokenRefresh] ✅ Token refresh loop started, will refresh every 5 minutes");

    // The lock lasts only for the check. RefreshAuthToken locks mu itself, and a thread must not
    // lock a shared_mutex it already holds.
    auto tokensPresent = [this](bool logWhich) {
        std::shared_lock lock(mu);
        if (logWhich)
            base::logf("[TokenRefresh] Access token present: {}, refresh token present: {}", !authToken.empty(),
                       !refreshToken.empty());
        return !authToken.empty() && !refreshToken.empty();
    };
    for (;;) {
        // On a tie the first attempt goes first, and the tick, already due, follows directly after
        // it.
        const bool firstIsNext = firstAttempt && *firstAttempt <= nextTick;
        const auto wake = co_await tokenRefreshStop.waitUntil(firstIsNext ? *firstAttempt : nextTick, stop);
        if (wake == Rendezvous::Wake::stopped) co_return;
        if (wake == Rendezvous::Wake::signalled) {
            base::logf("[TokenRefresh] 🛑 Stopping token refresh (received stop signal)");
            co_return;
        }
        if (firstIsNext) {
            firstAttempt.reset();
            base::logf("[TokenRefresh] ⏰ First refresh attempt (1 minute after login)");
            if (!tokensPresent(true)) {
                base::logf("[TokenRefresh] ❌ No tokens available, stopping refresh");
                co_return;
            }
            // A failure here is only logged, even when it names the refresh token; the tokens stay
            // for the next scheduled tick to try again.
            if (auto refreshed = RefreshAuthToken(); refreshed)
                base::logf("[TokenRefresh] ✅ First refresh successful");
            else
                base::logf("[TokenRefresh] ❌ Failed to refresh token: {}", refreshed.error());
            continue;
        }
        // Counted from the previous deadline and not from now, so a refresh begun at 5:00 that
        // takes 10 seconds still leaves the next one at 10:00.
        nextTick += options.refreshPeriod;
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
        // Other failures, such as an unreachable back end, keep the tokens and are retried at the
        // next tick. After clearing, the loop waits once more and ends when tokensPresent finds
        // nothing, unless a new login has stored tokens by then.
        if (namesRefreshTokenProblem(refreshed.error().text())) {
            base::logf("[TokenRefresh] ⚠️  Refresh token invalid or expired, clearing tokens");
            {
                std::unique_lock lock(mu);
                authToken.clear();
                refreshToken.clear();
            }
            base::logf("[TokenRefresh] 🧹 Tokens cleared");
        }
    }
}

// Works from its arguments alone and touches no session state. The HTTP status is not consulted:
// the body's "success" decides, and the whole decoded object is returned.
base::Result<json> App::GetClientConfig(const std::string& serverURL, const std::string& token) {
    backend_client::HttpRequest request;
    request.url = serverURL + "/api/client/config";
    request.headers = {{"Authorization", "Bearer " + token}};
    request.timeout = kRequestTimeout;
    auto response = backend_client::SendRequest(request);
    if (!response) return base::wrapf(response.error(), "failed to connect to server");
    auto decoded = json::parse(response->body, nullptr, false);
    if (decoded.is_discarded()) return base::wrapf(base::errorf("invalid JSON"), "failed to parse response");
    if (decoded.is_object()) {
        const auto success = decoded.find("success");
        // The type is tested first because get<bool>() throws on other types; a text "true"
        // therefore does not count as success.
        if (success != decoded.end() && success->is_boolean() && success->get<bool>()) return decoded;
        const auto message = decoded.find("message");
        if (message != decoded.end() && message->is_string()) return base::Error(message->get<std::string>());
    }
    return base::errorf("Unknown error");
}

// Only a failed request is an error. A refusal, an unreadable body or a missing token gives an
// empty string, so callers must check for that as well.
base::Result<std::string> App::GetVersionToken(const std::string& serverURL) {
    // What this build says about itself; the back end decides whether it trusts it.
    const json body = {{"version", FERNWAY_VERSION}, {"platform", device::kPlatform}, {"arch", device::kArch}};
    auto response = backend_client::SendRequest(jsonPost(serverURL + "/api/client/version/check", body.dump(), kRequestTimeout));
    if (!response) return response.error();
    if (response->status != 200) return std::string();
    const auto decoded = json::parse(response->body, nullptr, false);
    if (!decoded.is_object() || !decoded.value("success", false)) return std::string();
    const auto data = decoded.find("data");
    if (data == decoded.end() || !data->is_object() || !data->contains("version_token")) return std::string();
    const auto& token = (*data)["version_token"];
    if (token.is_null()) return std::string();
    // dump() would put quotes around a string, so strings are taken as they are and other values
    // as their JSON text: the number 42 becomes "42".
    return token.is_string() ? token.get<std::string>() : token.dump();
}

// The token is copied so that mu is free during the request. An HTTP error status still comes back
// as a successful Result, so the caller has to check it.
base::Result<backend_client::HttpResponse> App::AuthenticatedRequest(const std::string& method, const std::string& path,
                                                          std::optional<std::string> body) {
    std::string token;
    {
        std::shared_lock lock(mu);
        token = authToken;
    }
    if (token.empty()) return base::errorf("not logged in");
    backend_client::HttpRequest request;
    request.method = method;
    request.url = options.defaultBackendURL + path;
    request.headers = {{"Content-Type", kJsonContentType}, {"Authorization", "Bearer " + token}};
    if (body) request.body = std::move(*body);
    request.timeout = kRequestTimeout;
    return backend_client::SendRequest(request);
}

}  // namespace fernway::app
