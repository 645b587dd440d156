// What a test (or the command line) may change about an App; production uses the defaults.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/system_proxy_settings.h"

namespace fernway::app {

struct AppOptions {
    std::optional<std::filesystem::path> home;    // the user's home; default $HOME, "." when unknown
    std::optional<std::filesystem::path> logDir;  // connection-log files; default under the XDG state dir
    std::string defaultBackendURL;                // empty: the build's default back end
    std::string localSocks5 = "127.0.0.1:1080";  // where a connection's SOCKS5 listener opens
    std::uint16_t vodPanelPort = 80;               // the tunnel server's vOD panel, plain HTTP
    std::chrono::milliseconds firstRefreshDelay = std::chrono::minutes(1);
    std::chrono::milliseconds refreshPeriod = std::chrono::minutes(5);
    std::shared_ptr<platform::SystemProxySettings> proxySettings;  // default: the user's desktop
    std::function<void(int)> exitProcess;                          // default: std::exit
};

}  // namespace fernway::app
