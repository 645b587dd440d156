// Connect's vOD step: check that the tunnel can be made here, then ask the tunnel server's panel
// for its settings and a tunnel address for a key pair made for this connection alone.
#include "app/app.h"
#include "app/connection_params.h"
#include "app/vod_provisioning.h"
#include "base/log.h"
#include "vod/client.h"

namespace fernway::app {
namespace {

// %T of the value as decoded JSON is named where the log shows it: numbers decode as float64.
std::string_view jsonTypeName(const json& value) {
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
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return "<nil>";
    return value.dump();
}

bool presentText(const json& value) { return value.is_string() && !value.get<std::string>().empty(); }

}  // namespace

base::Status App::provisionVODLocked(json& params, const std::string& address) {
    // Before the server is asked for anything: a registration for a tunnel that cannot start here
    // would only take an address from the server's pool.
    if (auto ready = vod::CheckPrerequisites(); !ready) {
        base::logf("[Connect] ❌ {}", ready.error());
        addConnectionLog("error", ready.error().text(), "", 0, 0);
        return ready;
    }

    base::logf("[Connect] 🔧 vOD is enabled, fetching config from server...");
    const VODPanel panel{address, authToken, options.vodPanelPort};
    auto config = fetchVODConfigFromServer(panel);
    if (!config) {
        base::logf("[Connect] ❌ Failed to fetch vOD config: {}", config.error());
        addConnectionLog("error", "Failed to fetch vOD config: " + config.error().text(), "", 0, 0);
        return base::wrapf(config.error(), "failed to fetch vOD config");
    }

    auto keys = generateWireGuardClientKeys();
    if (!keys) {
        base::logf("[Connect] ❌ Failed to generate WireGuard keys: {}", keys.error());
        return base::wrapf(keys.error(), "failed to generate WireGuard keys");
    }
    base::logf("[Connect] ✅ Generated client WireGuard keys");

    auto tunnelAddress = registerWithVODServer(panel, keys->publicKey, textParam(params, "user_id"));
    if (!tunnelAddress) {
        base::logf("[Connect] ❌ Failed to register with vOD server: {}", tunnelAddress.error());
        addConnectionLog("error", "Failed to register with vOD server: " + tunnelAddress.error().text(), "", 0, 0);
        return base::wrapf(tunnelAddress.error(), "failed to register with vOD server");
    }
    base::logf("[Connect] ✅ Registered with server, received IP: {}", *tunnelAddress);

    // As they come: a value the server left out reads as missing when the configuration is built.
    const auto value = [&](const char* key) { return config->value(key, json()); };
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
    addConnectionLog("info", "✅ vOD registered and ready", "", 0, 0);
    return {};
}

}  // namespace fernway::app
