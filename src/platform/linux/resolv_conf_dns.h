// Lookups sent to the tunnel's resolver by rewriting resolv.conf, for systems where no resolver
// service manages it. The earlier file (or link, or its absence) is written to a state file before
// anything changes, so Restore, and the next start after a crash, can put it back; a file that
// another program rewrote meanwhile is newer than ours and is left as it is.
#pragma once

#include <filesystem>

#include "platform/tunnel_dns.h"

namespace fernway::platform {

class ResolvConfDns final : public TunnelDns {
public:
    ResolvConfDns(std::filesystem::path resolvConfPath, std::filesystem::path stateFilePath)
        : resolvConf(std::move(resolvConfPath)), stateFile(std::move(stateFilePath)) {}

    // The interface is not named in resolv.conf: the tunnel's routes carry the lookups to `server`.
    base::Status Apply(const std::string& interfaceName, const std::string& server) override;
    base::Status Restore() override;

private:
    std::filesystem::path resolvConf;
    std::filesystem::path stateFile;
};

}  // namespace fernway::platform
