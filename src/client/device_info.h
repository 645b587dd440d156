// Which device this is, for the log at start; nothing is sent anywhere.
#pragma once

#include <string>

#include "base/error.h"

namespace fernway::client {

base::Result<std::string> deviceID();
// Logs the identifier and the platform; a missing identifier is only a warning.
base::Status sendDeviceInfo();

}  // namespace fernway::client
