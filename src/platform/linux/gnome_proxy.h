// GNOME's proxy settings (GSettings schema org.gnome.system.proxy), set and read back through
// the gsettings tool, which talks to the desktop's settings service over the session bus.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::platform {

// The proxy the store holds while it is enabled.
struct ProxyValues {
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
    // Fails, naming what is missing, when gsettings or the schema is not there: a desktop
    // without GNOME's proxy settings.
    static base::Status available();

    // The values apply writes, as they stand (JSON text of GVariant texts), and their return
    // from such a snapshot, so that the user's own proxy outlives ours.
    static base::Result<std::string> snapshot();
    static base::Status restore(std::string_view saved);

    // The http and https proxies and ignore-hosts, then mode "manual". Then reads the mode and
    // the http proxy back, since a write that the settings service never received still exits 0.
    static base::Status apply(const ProxyValues& values);
};

}  // namespace fernway::platform
