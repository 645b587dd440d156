// The page's operations for DNS and WebRTC leak protection: the switches, settings, counters and
// leak tests of the tunnel client's two services, under the rule of service_operation.h.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::app {

class App;

bool GetDNSProtectionStatus(App& app);
base::Status SetDNSProtectionEnabled(App& app, bool enabled);
std::vector<std::string> GetDNSServers(App& app);
// `servers`: a list of texts.
base::Status SetDNSServers(App& app, nlohmann::json servers);
// "has_leak", "leaked_ips" and "stats"; the lookup runs without holding the App's lock.
base::Result<nlohmann::json> TestDNSLeak(App& app);
nlohmann::json GetDNSProtectionStats(App& app);

bool GetWebRTCProtectionStatus(App& app);
base::Status SetWebRTCProtectionEnabled(App& app, bool enabled);
std::string GetWebRTCProtectionMode(App& app);
base::Status SetWebRTCProtectionMode(App& app, std::string mode);
base::Result<nlohmann::json> TestWebRTCLeak(App& app);
nlohmann::json GetWebRTCProtectionStats(App& app);

}  // namespace fernway::app
