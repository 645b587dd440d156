// Where the machine's name lookups go while a full tunnel is up: to the tunnel's own resolver, or
// they would leave beside the tunnel by way of the local network's resolver, which the tunnel's
// routes do not cover when it sits on a directly attached network.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"

namespace fernway::platform {

inline constexpr const char* kResolvConfPath = "/etc/resolv.conf";

class TunnelDns {
public:
    virtual ~TunnelDns() = default;
    // Sends lookups to `server`, an IP address, by way of `interfaceName`.
    virtual base::Status Apply(const std::string& interfaceName, const std::string& server) = 0;
    // Puts back what Apply changed, also when an earlier run crashed before it could; nothing to
    // do when nothing was changed.
    virtual base::Status Restore() = 0;
};

// systemd-resolved's servers for the link when resolved answers the machine's lookups (they go
// with the link, so a crash leaves nothing behind); otherwise `resolvConf` itself, its earlier
// form kept in `stateFile` until it is back.
std::unique_ptr<TunnelDns> systemTunnelDns(const std::filesystem::path& stateFile,
                                           const std::filesystem::path& resolvConf = kResolvConfPath);

// Puts back what a crashed run recorded in `stateFile`; nothing to do without a record.
base::Status restoreLeftoverDns(const std::filesystem::path& stateFile,
                                const std::filesystem::path& resolvConf = kResolvConfPath);

// True when `resolvConf` is a link to one of systemd-resolved's files in /run/systemd/resolve/.
bool resolvedManages(const std::filesystem::path& resolvConf);

}  // namespace fernway::platform
