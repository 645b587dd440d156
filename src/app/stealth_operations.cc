/*
 * Runs the page's stealth calls on the session's client through ServiceOperation, which is given
 * find to pick the target and a lambda to run on it. The getters also pass the value to answer
 * without a session, the setters the error text.
 */
#include "app/stealth_operations.h"

#include "app/app.h"
#include "app/service_operation.h"
#include "client/client.h"

namespace fernway::app {
namespace {

// Both settings live on the client itself, so a session always has them.
client::Client* find(client::Client& vpn) { return &vpn; }

constexpr std::string_view kNotConnected = "VPN client is not connected";

}  // namespace

std::string GetMimicryProfile(App& app) {
    return ServiceOperation::get(app, find, [](client::Client& c) { return c.GetMimicryProfile(); },
                                 std::string("default"));
}

base::Status SetMimicryProfile(App& app, std::string profile) {
    // Captured by reference so that the text can be moved into the client; the lambda is therefore
    // good for one call.
    return ServiceOperation::set(app, kNotConnected, find, [&profile](client::Client& c) {
        c.SetMimicryProfile(std::move(profile));
        return base::Status{};
    });
}

bool GetParanoidMode(App& app) {
    return ServiceOperation::get(app, find, [](client::Client& c) { return c.GetParanoidMode(); }, false);
}

base::Status SetParanoidMode(App& app, bool enabled) {
    return ServiceOperation::set(app, kNotConnected, find, [enabled](client::Client& c) {
        c.SetParanoidMode(enabled);
        return base::Status{};
    });
}

}  // namespace fernway::app
