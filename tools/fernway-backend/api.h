// The development back end's API without sockets: one request in, one answer out. The HTTP
// server feeds it; tests and the fuzz target call it directly.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "settings.h"
#include "token_store.h"

namespace fernway::backend {

struct ApiRequest {
    std::string method;
    std::string path;  // without the query
    std::string authorization;
    std::optional<std::string> clientVersion;  // the X-Client-Version header, when sent
    std::string body;
};

struct ApiResponse {
    int status = 200;
    std::string body;  // JSON
};

class Api {
public:
    // Registrations are written back to `settingsFile` (none when empty).
    Api(Settings settings, std::filesystem::path settingsFile);

    ApiResponse handle(const ApiRequest& request);

private:
    using Json = nlohmann::json;
    struct Caller {
        const Account* account = nullptr;
    };

    std::optional<ApiResponse> authenticate(const ApiRequest& request, Caller& caller);

    // Handlers, by the path they serve. The account ones are in account_routes.cc, the rest in
    // client_routes.cc.
    ApiResponse login(const Json& body);
    ApiResponse registerAccount(const Json& body);
    ApiResponse refresh(const Json& body);
    ApiResponse versionCheck(const Json& body);
    ApiResponse config(const Caller& caller);
    ApiResponse servers();
    ApiResponse device(const Json& body);

    ApiResponse signIn(const Account& account);
    const Account* findAccount(std::string_view username) const;
    const Account* findAccountById(std::string_view userId) const;

    std::mutex mutex;  // guards everything below; handlers run one at a time
    Settings settings;
    std::filesystem::path settingsFile;
    TokenStore tokens;
};

}  // namespace fernway::backend
