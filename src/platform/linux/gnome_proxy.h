// GNOME's proxy settings (GSettings schema org.gnome.system.proxy), set and read back through
// the gsettings tool, which talks to the desktop's settings service over the session bus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::platform {

// The three per-user values, as the store holds them.
struct ProxyValues {
    bool enabled = false;
    std::string server;    // "http=host:port;https=host:port" or "host:port" for both
    std::string override;  // ";"-separated hosts that skip the proxy; "127.*" style prefixes
};

// GVariant text of a string list, as gsettings takes it: ['localhost', '127.0.0.0/8'].
std::string gvariantStringList(const std::vector<std::string>& items);

// The override list as GNOME's ignore-hosts: "127.*" becomes "127.0.0.0/8", "<local>" (plain
// host names) has no GNOME counterpart and is left out, other entries are kept.
std::vector<std::string> ignoreHostsFromOverride(std::string_view override);

class GnomeProxy {
public:
    // False when gsettings or the schema is missing: a desktop without GNOME's proxy settings.
    static bool available();

    // Enabled: the http and https proxies and ignore-hosts, then mode "manual"; disabled: mode
    // "none". Then reads the mode (and the http proxy) back, since a write that the settings
    // service never received still exits 0.
    static base::Status apply(const ProxyValues& values);
};

}  // namespace fernway::platform
