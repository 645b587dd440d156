// The vOD panel's answer envelope: {"success": bool, "data": object, "message": text}.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::app {

// "data" (an empty object when absent) when "success" is true. Fails with "failed to decode
// response: <why>" when the body is not such an envelope, and with "server error: <message>"
// when "success" is not true (a missing "success" counts as false).
base::Result<nlohmann::json> decodeVODPanelAnswer(const std::string& body);

}  // namespace fernway::app
