// The page's operations for DNS and WebRTC leak protection: the switches, settings, counters and
// leak tests of the tunnel client's two services, under the rule of service_operation.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::app {

class App;
}  // namespace fernway::app

namespace fernway::client {
class Client;
}  // namespace fernway::client

namespace fernway::app {

bool GetDNSProtectionStatus(App& app);
base::Status SetDNSProtectionEnabled(App& app, bool enabled);
std::vector<std::string> GetDNSServers(App& app);
// `servers`: a list of texts.
base::Status SetDNSServers(App& app, nlohmann::json servers);
// "has_leak", "leaked_ips" and "stats"; the lookup runs without holding the App's lock.
base::Result<nlohmann::json> TestDNSLeak(App& app);
nlohmann::json GetDNSProtectionStats(App& app);
// The forwarder's port, kept in "settings.json" so that a system pointed at it once stays pointed
// at it: port 53 needs privileges that a desktop user rarely has. Setting it while the forwarder
// runs moves the forwarder; `port` is a whole number from 1 to 65535.
std::uint16_t GetDNSProtectionPort(App& app);
base::Status SetDNSProtectionPort(App& app, nlohmann::json port);
// Gives a new session's DNS protection the saved port before the session starts it.
void useSavedDNSPort(const std::filesystem::path& settingsDir, client::Client& client);

bool GetWebRTCProtectionStatus(App& app);
base::Status SetWebRTCProtectionEnabled(App& app, bool enabled);
std::string GetWebRTCProtectionMode(App& app);
base::Status SetWebRTCProtectionMode(App& app, std::string mode);
base::Result<nlohmann::json> TestWebRTCLeak(App& app);
nlohmann::json GetWebRTCProtectionStats(App& app);

}  // namespace fernway::app
