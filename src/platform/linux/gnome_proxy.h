// GNOME's proxy settings (GSettings schema org.gnome.system.proxy), set and read back through
// the gsettings tool, which talks to the desktop's settings service over the session bus.
#pragma once

#include <map>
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

// The GVariant text of each key that switching writes, by schema and key joined with a space
// ("org.gnome.system.proxy.http host"), as gsettings prints it.
using DesktopValues = std::map<std::string, std::string>;
inline constexpr std::string_view kModeKey = "org.gnome.system.proxy mode";
inline constexpr std::string_view kHttpHostKey = "org.gnome.system.proxy.http host";
inline constexpr std::string_view kHttpPortKey = "org.gnome.system.proxy.http port";

class GnomeProxy {
public:
    // Fails, naming what is missing, when gsettings or the schema is not there: a desktop
    // without GNOME's proxy settings.
    static base::Status available();

    // Every key that switching writes, as it stands.
    static base::Result<DesktopValues> read();
    // What pointing the desktop at `values` writes: the http and https proxies, ignore-hosts and
    // mode "manual". Fails when `values` names no HTTP proxy.
    static base::Result<DesktopValues> valuesFor(const ProxyValues& values);

    // Writes `ours` (from valuesFor), then reads the mode and the http proxy back, since a write
    // that the settings service never received still exits 0.
    static base::Status apply(const DesktopValues& ours);
    // Writes the given keys (any of them) and reads the mode back when it was one.
    static base::Status restore(const DesktopValues& values);
};

}  // namespace fernway::platform
