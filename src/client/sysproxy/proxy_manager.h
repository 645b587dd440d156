// Points the user's system proxy at the HTTP proxy bridge, and back off.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "platform/system_proxy_settings.h"

namespace fernway::client {

// What enabling writes: the bridge's fixed address for both schemes, and the local names and
// private ranges that keep going direct.
inline constexpr std::string_view kProxyServerValue = "http=127.0.0.1:8888;https=127.0.0.1:8888";
inline constexpr std::string_view kProxyOverrideValue =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;172.24.*;"
    "172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>";

// No lock of its own: each switch writes the same values whoever runs it, and the state flag is
// atomic, so overlapping calls leave the state of whichever finished last.
class ProxyManager {
public:
    explicit ProxyManager(std::shared_ptr<platform::SystemProxySettings> settings = platform::systemProxySettings());

    // Enabling writes ProxyServer, ProxyEnable = 1 and ProxyOverride; disabling writes only
    // ProxyEnable = 0. Then the desktop is told. Values written before a failing step stay written,
    // and IsEnabled changes only when every step succeeded.
    base::Status SetSystemProxy(bool enable);
    // Reads ProxyEnable; true when it is 1.
    base::Result<bool> GetStatus();
    bool IsEnabled() const { return isEnabled; }

    // Switches off a system proxy that still points at the bridge, as one left behind by a run
    // that crashed while connected would, and finishes a switch that a run killed in the middle
    // of one left half done on the desktop. A proxy the user set up for something else stays.
    // True when there was something to undo.
    base::Result<bool> resetLeftover();

private:
    bool pointsAtBridge();

    std::shared_ptr<platform::SystemProxySettings> settings;
    std::atomic<bool> isEnabled{false};
};

}  // namespace fernway::client
