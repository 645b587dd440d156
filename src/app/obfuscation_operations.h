// The page's operations for traffic obfuscation: the switch, the mode and the statistics of the
// tunnel client's obfuscator, under the rule of service_operation.h.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::app {

class App;

bool GetTrafficObfuscationStatus(App& app);
base::Status SetTrafficObfuscationEnabled(App& app, bool enabled);
// The statistics, or an empty object without a session. Besides the counts,
// "padding_bytes_carried" and "padding_bytes_dropped" tell how much padding went where the server
// strips it and how much had to stay out (connections over TLS 1.2).
nlohmann::json GetTrafficObfuscationSettings(App& app);
base::Status SetTrafficObfuscationMode(App& app, std::string mode);

}  // namespace fernway::app
