// What a signed-in client reads: its configuration, the server list, the version token, and
// the device registration.
#include <algorithm>

#include "api.h"
#include "envelope.h"

namespace fernway::backend {
namespace {

// Version tokens are short-lived: the page caches one for less than this.
constexpr auto kVersionTokenTtl = std::chrono::minutes(5);

}  // namespace

ApiResponse Api::versionCheck(const Json& body) {
    const std::string version = textField(body, "version", 64);
    const auto& accepted = settings.acceptedVersions;
    if (version != FERNWAY_VERSION && std::find(accepted.begin(), accepted.end(), version) == accepted.end())
        return failure(200, "unsupported client version");
    const std::string token = tokens.issue(TokenKind::version, "", kVersionTokenTtl);
    return success({{"message", "ok"}, {"data", {{"version_token", token}}}});
}

ApiResponse Api::config(const Caller& caller) {
    if (settings.servers.empty()) return failure(503, "no tunnel server configured");
    const TunnelServer& s = settings.servers.front();
    return success({{"user_id", caller.account->userId},
                    {"server", s.address},
                    {"reality",
                     {{"server_name", s.serverName},
                      {"server_names", s.serverNames},
                      {"public_key", s.publicKey},
                      {"short_id", s.shortId},
                      {"fingerprint", s.fingerprint},
                      {"rotate_sni", s.rotateSni},
                      {"sni_rotate_interval", s.sniRotateInterval}}}});
}

ApiResponse Api::servers() {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& s : settings.servers) list.push_back(toJson(s));
    return success({{"servers", list}});
}

ApiResponse Api::device(const Json&) {
    // Nothing to keep in development: the body was checked to be a JSON object.
    return success(base::OrderedJson::object());
}

}  // namespace fernway::backend
