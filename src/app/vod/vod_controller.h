// The vOD full tunnel instead of the local proxies, switched for the next connection and saved in
// "settings.json"; at connect time, the tunnel server's panel gives its settings and a tunnel
// address for a key pair made for that connection alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "app/connection/connection_log.h"
#include "app/connection/session_participant.h"
#include "app/operations/operation_binder.h"
#include "app/settings/saved_flag.h"

namespace fernway::app {

class VodController final : public SessionParticipant {
public:
    // `token` gives the back-end session's bearer token, which the panel checks.
    VodController(const std::filesystem::path& settingsFile, std::uint16_t panelPort,
                  std::function<std::string()> token, ConnectionLog& log);
    // The saved switch.
    void load();

    base::Status SetVODEnabled(bool enabled);
    bool GetVODEnabled() const;

    // The vod section of the configuration; with the switch on, provisioned from the panel first.
    base::Status prepare(ConnectPlan& plan, std::stop_token cancel) override;

    static std::span<const Operation<VodController>> operations();

private:
    // The panel's settings and a registered key pair, written into the connection parameters.
    base::Status provision(nlohmann::json& params, const std::string& address, const std::stop_token& cancel);

    const std::uint16_t panelPort;
    const std::function<std::string()> token;
    ConnectionLog& log;
    SavedFlag enabled;
};

}  // namespace fernway::app
