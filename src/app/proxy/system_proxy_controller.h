// The desktop's proxy pointed at the session's HTTP bridge: on and off while connected, whether
// connecting turns it on by itself (saved in "settings.json"), its mode, and the reset of a proxy
// that an earlier run left pointing at us.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/connection/connection_controller.h"
#include "app/connection/session_participant.h"
#include "app/settings/saved_flag.h"
#include "platform/system_proxy_settings.h"

namespace fernway::app {

class SystemProxyController final : public SessionParticipant {
public:
    // `settings`: the desktop's proxy settings; null for the user's own desktop.
    SystemProxyController(const ConnectionController& connection, std::filesystem::path settingsDir,
                          std::shared_ptr<platform::SystemProxySettings> settings, ConnectionLog& log);
    // The saved automatic switch.
    void load();
    // Our own leftover only: a proxy the user set up for something else is not ours to clear.
    void resetSystemProxy();

    base::Status SetSystemProxy(bool enable);
    base::Result<bool> GetSystemProxyStatus();
    base::Status SetAutoSystemProxy(bool enabled);
    bool GetAutoSystemProxy() const;
    base::Status SetSystemProxyMode(std::string mode, std::vector<std::string> bypass, std::vector<std::string> direct);
    std::string GetSystemProxyMode() const;
    // The older switch that drives macOS's networksetup, which other systems lack: there it fails
    // at its first step and reads back "direct".
    base::Status SetProxyMode(std::string mode);
    std::string GetProxyMode() const;

    void started(client::Client& client) override;
    void stopping(client::Client& client) override;

    static std::span<const Operation<SystemProxyController>> operations();

private:
    // The system proxy sends applications to the bridge's fixed port; without the bridge listening
    // there it would send them to whatever else holds the port, or nowhere.
    base::Status turnOn(client::Client& session);

    const ConnectionController& connection;
    const std::filesystem::path settingsDir;
    const std::shared_ptr<platform::SystemProxySettings> settings;
    ConnectionLog& log;
    SavedFlag autoSystemProxy;
};

}  // namespace fernway::app
