// Lookups sent to the tunnel's resolver through systemd-resolved: the server is set on the link and
// the link made the route for every domain, so resolved asks it first and nothing else.
#pragma once

#include "platform/tunnel_dns.h"

namespace fernway::platform {

class ResolvedLinkDns final : public TunnelDns {
public:
    base::Status Apply(const std::string& interfaceName, const std::string& server) override;
    base::Status Restore() override;

private:
    std::string appliedTo;  // the link Apply configured, until Restore
};

}  // namespace fernway::platform
