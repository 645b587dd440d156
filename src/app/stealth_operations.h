// The page's operations for the tunnel client's stealth settings: the traffic profile that vision
// framing imitates, and paranoid mode (a server name drawn at random for every dial). Neither is
// saved: both belong to the running session, under the rule of service_operation.h.
#pragma once

#include <string>

#include "base/error.h"

namespace fernway::app {

class App;

// "default" without a session; with one, the client's profile, empty until first set.
std::string GetMimicryProfile(App& app);
// Taken as it is: a name the framing does not know falls back to its mixed table.
base::Status SetMimicryProfile(App& app, std::string profile);
bool GetParanoidMode(App& app);
base::Status SetParanoidMode(App& app, bool enabled);

}  // namespace fernway::app
