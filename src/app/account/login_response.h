// The answer of a login or a token refresh, as the back end sends it and the page receives it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace fernway::app {

struct LoginResponse {
    bool Success = false;
    std::string Token;
    std::string RefreshToken;
    std::string Message;
    std::string UserID;
    std::string Username;
    std::string ExpiresAt;
    // The back end's notice about the subscription, which the page shows after sign-in.
    std::string SubscriptionWarning;
};

// Keys in the record's order; empty optional texts are left out.
nlohmann::ordered_json toJson(const LoginResponse& response);
// Reads what is there; a member of the wrong type fails like a decoding error.
bool fromJson(const nlohmann::json& object, LoginResponse& out);

}  // namespace fernway::app
