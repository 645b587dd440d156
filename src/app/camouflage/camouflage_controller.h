// What the page changes about how the tunnel's traffic looks: payload compression and traffic
// obfuscation (services of the running session), the traffic profile that vision framing
// imitates and paranoid mode (settings of the running client; neither is saved), and the Z-Aduza
// opening, a saved switch that the next connection takes up.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "app/connection/connection_controller.h"
#include "app/connection/service_operation.h"
#include "app/connection/session_participant.h"
#include "app/settings/saved_flag.h"
#include "client/compression/compression.h"
#include "client/obfuscation/traffic_obfuscation.h"

namespace fernway::app {

class CamouflageController final : public SessionParticipant {
public:
    CamouflageController(const ConnectionController& connection, const std::filesystem::path& settingsFile,
                         ConnectionLog& log);
    // The saved Z-Aduza switch.
    void load();

    bool GetCompressionStatus() const { return compression.enabled(); }
    base::Status SetCompressionEnabled(bool enabled) const { return compression.setEnabled(enabled); }
    // The statistics, or an empty object without a session. Besides the totals, "server_support"
    // ("unknown", "supported", "not_supported") and "bytes_sent_uncompressed" tell whether the
    // session's server can take compressed data at all: without it nothing is compressed.
    nlohmann::json GetCompressionSettings() const;
    // `level`: a whole number from 1 to 9.
    base::Status SetCompressionLevel(nlohmann::json level) const;
    base::Status SetCompressionMethod(std::string method) const;

    bool GetTrafficObfuscationStatus() const { return obfuscation.enabled(); }
    base::Status SetTrafficObfuscationEnabled(bool enabled) const { return obfuscation.setEnabled(enabled); }
    // The statistics, or an empty object without a session. Besides the counts,
    // "padding_bytes_carried" and "padding_bytes_dropped" tell how much padding went where the
    // server strips it and how much had to stay out (connections over TLS 1.2).
    nlohmann::json GetTrafficObfuscationSettings() const;
    base::Status SetTrafficObfuscationMode(std::string mode) const;

    // "default" without a session; with one, the client's profile, empty until first set.
    std::string GetMimicryProfile() const;
    // "default", or a profile of the framing's traffic table; other names are refused.
    base::Status SetMimicryProfile(std::string profile) const;
    bool GetParanoidMode() const;
    base::Status SetParanoidMode(bool enabled) const;

    base::Status SetZAduzaEnabled(bool enabled);
    bool GetZAduzaEnabled() const;

    // The next connection opens with Z-Aduza packets when the switch is on.
    base::Status prepare(ConnectPlan& plan, std::stop_token) override;

    static std::span<const Operation<CamouflageController>> operations();

private:
    const ConnectionController& connection;
    ConnectionLog& log;
    FrontedService<client::Compression> compression;
    FrontedService<client::TrafficObfuscation> obfuscation;
    SavedFlag zAduza;
};

}  // namespace fernway::app
