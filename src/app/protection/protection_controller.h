// DNS and WebRTC leak protection: the switches, settings, counters and leak tests of the running
// session's two services, and the forwarder's saved port, which every new session takes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/connection/service_operation.h"
#include "app/connection/session_participant.h"
#include "base/error.h"
#include "client/dns/dns_protection.h"
#include "client/webrtc/webrtc_protection.h"

namespace fernway::app {

class ProtectionController final : public SessionParticipant {
public:
    ProtectionController(const ConnectionController& connection, std::filesystem::path settingsFile);

    bool GetDNSProtectionStatus() const { return dns.enabled(); }
    base::Status SetDNSProtectionEnabled(bool enabled) const { return dns.setEnabled(enabled); }
    std::vector<std::string> GetDNSServers() const;
    base::Status SetDNSServers(std::vector<std::string> servers) const;
    // "has_leak", "leaked_ips" and "stats"; the lookup runs without holding any lock.
    base::Result<nlohmann::json> TestDNSLeak() const;
    nlohmann::json GetDNSProtectionStats() const;
    // The forwarder's port, kept in "settings.json" so that a system pointed at it once stays
    // pointed at it: port 53 needs privileges that a desktop user rarely has. Setting it while the
    // forwarder runs moves the forwarder; `port` is a whole number from 1 to 65535.
    std::uint16_t GetDNSProtectionPort() const;
    base::Status SetDNSProtectionPort(nlohmann::json port) const;

    bool GetWebRTCProtectionStatus() const { return webrtc.enabled(); }
    base::Status SetWebRTCProtectionEnabled(bool enabled) const { return webrtc.setEnabled(enabled); }
    std::string GetWebRTCProtectionMode() const;
    base::Status SetWebRTCProtectionMode(std::string mode) const;
    base::Result<nlohmann::json> TestWebRTCLeak() const;
    nlohmann::json GetWebRTCProtectionStats() const;

    // A new session's DNS protection gets the saved port before the session starts it.
    void configure(client::Client& client) override;

    static std::span<const Operation<ProtectionController>> operations();

private:
    const std::filesystem::path settingsFile;
    FrontedService<client::DNSProtection> dns;
    FrontedService<client::WebRTCProtection> webrtc;
};

}  // namespace fernway::app
