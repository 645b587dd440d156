// Whether Cisco AnyConnect runs beside us: its agent's process, its tunnel interfaces and routes
// that look like its own.
#pragma once

#include <string>
#include <vector>

namespace fernway::platform {

struct CiscoDetection {
    bool detected = false;
    std::vector<std::string> interfaces;
    std::vector<std::string> routes;
    std::string description;
};

// Looks at this machine; what cannot be looked at counts as not found. Logs what it finds ("[Cisco] ...").
CiscoDetection detectCiscoVPN();

}  // namespace fernway::platform
