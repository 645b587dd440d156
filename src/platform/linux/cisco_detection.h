// How the Linux client of Cisco AnyConnect shows: the "vpnagentd" process, "cscotun" interfaces,
// and routes through them or to private /24 networks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/cisco_detection.h"

namespace fernway::platform {

// From the names of the running processes, of the network interfaces and the text of `ip route`.
CiscoDetection detectCisco(const std::vector<std::string>& processNames, const std::vector<std::string>& interfaceNames,
                           std::string_view routeTable);

}  // namespace fernway::platform
