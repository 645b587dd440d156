/*
 * Converts the record of a sign-in answer to and from JSON, accepting missing members when reading
 * and omitting most empty texts when writing.
 */
#include "app/account/login_response.h"

namespace fernway::app {
namespace {

// An absent or null member counts as success and leaves `out` untouched, so whatever the caller
// had there survives.
bool readText(const nlohmann::json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

nlohmann::ordered_json toJson(const LoginResponse& r) {
    // Members come out in the order assigned here, where plain json would sort the keys.
    nlohmann::ordered_json out;
    out["success"] = r.Success;
    // Written even when empty, unlike the texts below.
    out["token"] = r.Token;
    if (!r.RefreshToken.empty()) out["refresh_token"] = r.RefreshToken;
    if (!r.Message.empty()) out["message"] = r.Message;
    if (!r.UserID.empty()) out["user_id"] = r.UserID;
    if (!r.Username.empty()) out["username"] = r.Username;
    if (!r.ExpiresAt.empty()) out["expires_at"] = r.ExpiresAt;
    if (!r.SubscriptionWarning.empty()) out["subscription_warning"] = r.SubscriptionWarning;
    return out;
}

bool fromJson(const nlohmann::json& object, LoginResponse& out) {
    if (!object.is_object()) return false;
    if (const auto it = object.find("success"); it != object.end() && !it->is_null()) {
        if (!it->is_boolean()) return false;
        out.Success = it->get<bool>();
    }
    // The chain stops at the first wrong type, with earlier members already stored: {"success":
    // true, "token": 5} returns false yet leaves Success true.
    return readText(object, "token", out.Token) && readText(object, "refresh_token", out.RefreshToken) &&
           readText(object, "message", out.Message) && readText(object, "user_id", out.UserID) &&
           readText(object, "username", out.Username) && readText(object, "expires_at", out.ExpiresAt) &&
           readText(object, "subscription_warning", out.SubscriptionWarning);
}

}  // namespace fernway::app
