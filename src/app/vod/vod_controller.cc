/*
 * Holds the saved vOD switch and fills the vOD part of a connect plan's configuration. When the
 * switch is on, prepare first calls provision, which fetches the server's values, makes a key
 * pair, registers the public key and puts the results into the plan's params. The configuration is
 * then built from those params, whether the switch is on or off. The switch counts as off until
 * load has read a saved value or the page sets one.
 */
#include "app/vod/vod_controller.h"

#include <array>

#include "app/connection/connection_params.h"
#include "app/vod/vod_provisioning.h"
#include "base/log.h"
#include "vod/client.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

// %T of the value as decoded JSON is named where the log shows it: numbers decode as float64.
std::string_view jsonTypeName(const json& value) {
    // An mtu of 1420 is stored by the parser as an integer, not a float, and reaches the default
    // branch, so it is still logged as "float64".
    switch (value.type()) {
        case json::value_t::null: return "<nil>";
        case json::value_t::boolean: return "bool";
        case json::value_t::string: return "string";
        case json::value_t::object: return "map[string]interface {}";
        case json::value_t::array: return "[]interface {}";
        default: return "float64";
    }
}

// %v: texts bare, null as "<nil>", everything else as JSON.
std::string plainValue(const json& value) {
    // Taken out as text because dump would add quotes and escapes around it.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "<nil>";
    return value.dump();
}

// Lets the log tell whether a key arrived without showing it. The type is tested first, since
// get<std::string> throws on a value that is not a string.
bool presentText(const json& value) { return value.is_string() && !value.get<std::string>().empty(); }

constexpr const char* kCloudflareDNS = "1.1.1.1";

using Rows = RowsOf<VodController>;

constexpr std::array kOperations = {
    Rows::bind<&VodController::SetVODEnabled>("SetVODEnabled"),
    Rows::bind<&VodController::GetVODEnabled>("GetVODEnabled"),
};

}  // namespace

// The span points into a constant array at namespace scope, so it stays valid for the whole run.
std::span<const Operation<VodController>> VodController::operations() { return kOperations; }

// The bearer is kept as a function and called during provisioning, so each attempt uses the token
// of that moment and not the one from construction.
VodController::VodController(const std::filesystem::path& settingsFile, std::uint16_t port,
                             std::function<std::string()> bearer, ConnectionLog& connectionLog)
    : panelPort(port), token(std::move(bearer)), log(connectionLog), enabled(settingsFile, "vod_enabled", false) {}

// With nothing saved, the switch keeps its initial false and no line is logged.
void VodController::load() {
    if (auto saved = enabled.load()) base::logf("[App] Loaded vOD setting: {}", *saved);
}

base::Status VodController::SetVODEnabled(bool wanted) {
    base::logf("[App] SetVODEnabled called with: {}", wanted);
    return enabled.set(wanted);
}

bool VodController::GetVODEnabled() const {
    const bool on = enabled.get();
    base::logf("[App] GetVODEnabled called, returning: {}", on);
    return on;
}

base::Status VodController::prepare(ConnectPlan& plan, std::stop_token cancel) {
    // Read once, so that provisioning and v.Enabled agree even if the page flips the switch while
    // the connect is under way.
    const bool on = enabled.get();
    // Must come before the params are read below, as it writes the vod_ members they are read
    // from. A failure ends the connect step with plan.config.VOD untouched.
    if (on)
        if (auto provisioned = provision(plan.params, plan.address, cancel); !provisioned) return provisioned;
    const json& params = plan.params;
    auto& v = plan.config.VOD;
    v.Enabled = on;
    v.ObfuscationKey = textParam(params, "vod_obfuscation_key");
    v.Address = textParam(params, "vod_address");
    v.PrivateKey = textParam(params, "vod_private_key");
    v.PublicKey = textParam(params, "vod_public_key");
    v.Endpoint = textParam(params, "vod_endpoint");
    const auto dns = params.find("vod_dns");
    v.DNS = dns != params.end() && dns->is_string() ? dns->get<std::string>() : kCloudflareDNS;
    v.MTU = getIntOrDefault(params, "vod_mtu", 1420);
    return {};
}

// The params are written only after the registration has succeeded, so a failed or cancelled
// attempt leaves them as they were.
base::Status VodController::provision(json& params, const std::string& address, const std::stop_token& cancel) {
    // Before the server is asked for anything: a registration for a tunnel that cannot start here
    // would only take an address from the server's pool.
    if (auto ready = vod::CheckPrerequisites(); !ready) {
        base::logf("[Connect] ❌ {}", ready.error());
        log.add("error", ready.error().text(), "", 0, 0);
        return ready;
    }

    base::logf("[Connect] 🔧 vOD is enabled, fetching config from server...");
    const VODPanel panel{address, token(), panelPort};
    auto config = fetchVODConfigFromServer(panel);
    if (!config) {
        base::logf("[Connect] ❌ Failed to fetch vOD config: {}", config.error());
        log.add("error", "Failed to fetch vOD config: " + config.error().text(), "", 0, 0);
        return base::wrapf(config.error(), "failed to fetch vOD config");
    }

    // The pair is made here so that only the public half is passed to the registration; the
    // private half goes straight into the params.
    auto keys = generateWireGuardClientKeys();
    if (!keys) {
        base::logf("[Connect] ❌ Failed to generate WireGuard keys: {}", keys.error());
        return base::wrapf(keys.error(), "failed to generate WireGuard keys");
    }
    base::logf("[Connect] ✅ Generated client WireGuard keys");

    // Given up here, before the server hands out an address from its pool for nothing.
    if (cancel.stop_requested()) return base::Error(std::string(kConnectCancelled));
    auto tunnelAddress = registerWithVODServer(panel, keys->publicKey, textParam(params, "user_id"));
    if (!tunnelAddress) {
        base::logf("[Connect] ❌ Failed to register with vOD server: {}", tunnelAddress.error());
        log.add("error", "Failed to register with vOD server: " + tunnelAddress.error().text(), "", 0, 0);
        return base::wrapf(tunnelAddress.error(), "failed to register with vOD server");
    }
    base::logf("[Connect] ✅ Registered with server, received IP: {}", *tunnelAddress);

    // As they come: a value the server left out reads as missing when the configuration is built.
    const auto value = [&](const char* key) { return config->value(key, json()); };
    // From here on vod_ members already in the params are replaced, with null where the server
    // left a key out. A reply without "dns" thus stores null in vod_dns, and prepare falls back to
    // its own DNS address.
    params["vod_obfuscation_key"] = value("obfuscation_key");
    params["vod_private_key"] = keys->privateKey;
    params["vod_public_key"] = value("server_public_key");
    params["vod_endpoint"] = value("endpoint");
    params["vod_dns"] = value("dns");
    params["vod_mtu"] = value("mtu");
    params["vod_address"] = *tunnelAddress;

    base::logf("[Connect] vOD config values from server:");
    base::logf("[Connect]   - endpoint: {}", plainValue(value("endpoint")));
    base::logf("[Connect]   - dns: {}", plainValue(value("dns")));
    base::logf("[Connect]   - mtu: {} (type: {})", plainValue(value("mtu")), jsonTypeName(value("mtu")));
    base::logf("[Connect]   - server_public_key: {}", presentText(value("server_public_key")));
    base::logf("[Connect]   - obfuscation_key: {}", presentText(value("obfuscation_key")));
    base::logf("[Connect] ✅ vOD config ready (endpoint: {}, IP: {})", textParam(params, "vod_endpoint"), *tunnelAddress);
    log.add("info", "✅ vOD registered and ready", "", 0, 0);
    return {};
}

}  // namespace fernway::app
