/*
 * Reads the device's identifier and platform details through the device library and writes them to
 * the log, reporting success even when the identifier cannot be had.
 */
#include "client/device_info.h"

#include "base/log.h"
#include "device/device.h"

namespace fernway::client {

base::Result<std::string> deviceID() { return device::GetDeviceID(); }

base::Status sendDeviceInfo() {
    auto id = deviceID();
    if (!id) {
        base::logf("[Client] Warning: failed to get device ID: {}", id.error());
        return {};
    }
    const auto info = device::GetDeviceInfo();
    base::logf("[Client] Device ID: {}", *id);
    base::logf("[Client] Device Info: Platform={}, Arch={}, MAC={}", info.at("platform"), info.at("arch"),
               info.at("mac"));
    return {};
}

}  // namespace fernway::client
