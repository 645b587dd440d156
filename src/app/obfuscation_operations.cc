#include "app/obfuscation_operations.h"

#include "app/app.h"
#include "app/service_operation.h"
#include "client/obfuscation/traffic_obfuscation.h"

namespace fernway::app {
namespace {

using client::TrafficObfuscation;
using json = nlohmann::json;

constexpr std::string_view kNoObfuscation = "Traffic obfuscation is not available";

std::shared_ptr<TrafficObfuscation> find(client::Client& vpn) { return vpn.service<TrafficObfuscation>(); }

json statsJson(const TrafficObfuscation& obfuscation) {
    // One GetStats call supplies all nine fields, so the answer is not pieced together from
    // separate reads.
    const auto s = obfuscation.GetStats();
    return {{"enabled", s.enabled},
            {"mode", s.mode},
            {"padding_enabled", s.paddingEnabled},
            {"shaping_enabled", s.shapingEnabled},
            {"timing_enabled", s.timingEnabled},
            {"bytes_obfuscated", s.bytesObfuscated},
            {"packets_obfuscated", s.packetsObfuscated},
            {"padding_bytes_carried", s.paddingBytesCarried},
            {"padding_bytes_dropped", s.paddingBytesDropped}};
}

}  // namespace

bool GetTrafficObfuscationStatus(App& app) {
    return ServiceOperation::get(app, find, [](TrafficObfuscation& o) { return o.IsEnabled(); }, false);
}

base::Status SetTrafficObfuscationEnabled(App& app, bool enabled) {
    return ServiceOperation::set(app, kNoObfuscation, find, [enabled](TrafficObfuscation& o) {
        // Neither call's result is used, so the lambda reports success itself.
        enabled ? o.Enable() : o.Disable();
        return base::Status{};
    });
}

json GetTrafficObfuscationSettings(App& app) {
    return ServiceOperation::get(app, find, statsJson, json::object());
}

base::Status SetTrafficObfuscationMode(App& app, std::string mode) {
    // The lambda refers to this function's own mode, so it has to run before set returns. What
    // SetMode returns is passed on.
    return ServiceOperation::set(app, kNoObfuscation, find, [&mode](TrafficObfuscation& o) { return o.SetMode(mode); });
}

}  // namespace fernway::app
