/*
 * Builds each device value afresh per call and turns an absent address or host name into text, so
 * the page gets a string and not an error.
 */
#include "app/device/device_operations.h"

#include "device/device.h"

namespace fernway::app {

std::string GetDeviceMAC() {
    auto mac = device::getMACAddress();
    return mac ? *mac : std::string();
}

std::string GetDeviceSerial() { return {}; }

std::string GetDevicePlatform() { return platformName(device::kPlatform, device::kArch); }

std::string GetDeviceHostname() {
    auto hostname = device::GetDeviceInfo().at("hostname");
    return hostname.empty() ? "unknown" : hostname;
}

std::string platformName(std::string_view platform, std::string_view arch) {
    // Only amd64 is renamed; another name passes through as it is, so "linux" with "riscv64" gives
    // "linux_riscv64".
    const std::string_view suffix = arch == "amd64" ? "x64" : arch;
    return std::string(platform) + "_" + std::string(suffix);
}

}  // namespace fernway::app
