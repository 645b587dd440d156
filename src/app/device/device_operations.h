// The four device values the page sends to the back end when it registers the device after login.
#pragma once

#include <string>
#include <string_view>

namespace fernway::app {

// The primary MAC address, empty when there is none.
std::string GetDeviceMAC();
// The device information carries no serial number, so this is always empty.
std::string GetDeviceSerial();
// The platform with the architecture in the page's spelling: "linux_x64".
std::string GetDevicePlatform();
// The computer's host name, "unknown" when it cannot be read.
std::string GetDeviceHostname();

// "_x64" for amd64, "_arm64" for arm64, otherwise "_" and the architecture, after the platform.
std::string platformName(std::string_view platform, std::string_view arch);

}  // namespace fernway::app
