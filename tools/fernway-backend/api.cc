/*
 * Turns one request into one answer: it finds the route by path, checks the method, takes the
 * lock, checks the access token where the route asks for one, parses a POST body and calls the
 * handler. The first step that fails gives the answer, so their order decides which error a client
 * sees; a bad token, for instance, is reported before a malformed body. The lock is held until the
 * handler returns, which protects the Account pointers passed along the way. A handler must not
 * call handle() again, as the mutex is not recursive.
 */
#include "api.h"

#include <functional>

#include "envelope.h"

namespace fernway::backend {

Api::Api(Settings initial, std::filesystem::path file) : settings(std::move(initial)), settingsFile(std::move(file)) {}

ApiResponse Api::handle(const ApiRequest& request) {
    enum class Access { open, bearer };
    struct Route {
        std::string_view path;
        std::string_view method;
        Access access;
        std::function<ApiResponse(Api&, const Json&, const Caller&)> serve;
    };
    // The table is static and shared by all Api objects, so the handlers take the object as an
    // argument instead of capturing this.
    static const Route kRoutes[] = {
        {"/api/client/login", "POST", Access::open, [](Api& api, const Json& body, const Caller&) { return api.login(body); }},
        {"/api/client/register", "POST", Access::open,
         [](Api& api, const Json& body, const Caller&) { return api.registerAccount(body); }},
        {"/api/client/refresh", "POST", Access::open, [](Api& api, const Json& body, const Caller&) { return api.refresh(body); }},
        {"/api/client/version/check", "POST", Access::open,
         [](Api& api, const Json& body, const Caller&) { return api.versionCheck(body); }},
        {"/api/client/config", "GET", Access::bearer, [](Api& api, const Json&, const Caller& caller) { return api.config(caller); }},
        {"/api/client/servers", "GET", Access::bearer, [](Api& api, const Json&, const Caller&) { return api.servers(); }},
        {"/api/client/device", "POST", Access::bearer, [](Api& api, const Json& body, const Caller&) { return api.device(body); }},
    };
    const Route* route = nullptr;
    // Looks at the path alone, and the method is compared afterwards. Each path may therefore
    // appear only once: of two entries with the same path, the later would hide the earlier.
    for (const auto& candidate : kRoutes)
        if (candidate.path == request.path) route = &candidate;
    if (route == nullptr) return failure(404, "not found");
    if (route->method != request.method) return failure(405, "method not allowed");

    std::lock_guard lock(mutex);
    Caller caller;
    if (route->access == Access::bearer)
        if (auto refused = authenticate(request, caller)) return *refused;
    // A GET handler gets this empty object, and any body sent with the request is ignored.
    Json body = Json::object();
    if (route->method == "POST") {
        auto parsed = parseObject(request.body);
        if (!parsed) return failure(400, parsed.error().text());
        body = std::move(*parsed);
    }
    return route->serve(*this, body, caller);
}

// An empty result means the caller may go on and caller.account is set; otherwise the result is
// the refusal to send.
std::optional<ApiResponse> Api::authenticate(const ApiRequest& request, Caller& caller) {
    constexpr std::string_view kBearer = "Bearer ";
    if (!request.authorization.starts_with(kBearer)) return failure(401, "invalid token");
    const auto token = tokens.find(TokenKind::access, request.authorization.substr(kBearer.size()));
    if (token.state == TokenStore::State::unknown) return failure(401, "invalid token");
    if (token.state == TokenStore::State::expired) return failure(401, "token expired");
    // The page sends the header only when it holds a version token; without one it is let through.
    if (request.clientVersion &&
        tokens.find(TokenKind::version, *request.clientVersion).state != TokenStore::State::valid)
        return failure(400, "Invalid Client version header");
    // Looked up on every request, so a ban takes effect at once, even while the access token is
    // still valid.
    caller.account = findAccountById(token.subject);
    if (caller.account == nullptr) return failure(401, "invalid token");
    if (caller.account->banned) return failure(403, "Аккаунт заблокирован");
    return std::nullopt;
}

// Names are compared byte for byte, so "User" and "user" are different accounts. The pointer leads
// into settings.accounts and may be used only while the mutex is held.
const Account* Api::findAccount(std::string_view username) const {
    for (const auto& account : settings.accounts)
        if (account.username == username) return &account;
    return nullptr;
}

const Account* Api::findAccountById(std::string_view userId) const {
    for (const auto& account : settings.accounts)
        if (account.userId == userId) return &account;
    return nullptr;
}

}  // namespace fernway::backend
