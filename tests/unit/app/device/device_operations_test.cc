// The four device values the page sends when it registers the device.
#include <gtest/gtest.h>

#include "app/device/device_operations.h"
#include "device/device.h"

namespace fernway::app {
namespace {

// Of the architectures listed only "amd64" is respelled, as "x64"; "arm64" and "386" pass through
// unchanged after the platform and an underscore.
TEST(DeviceOperations, ThePlatformNamesTheArchitectureInThePagesSpelling) {
    struct Case {
        const char* platform;
        const char* arch;
        const char* expected;
    };
    const Case cases[] = {
        {"linux", "amd64", "linux_x64"},
        {"windows", "amd64", "windows_x64"},
        {"linux", "arm64", "linux_arm64"},
        {"linux", "386", "linux_386"},
    };
    for (const auto& c : cases) EXPECT_EQ(platformName(c.platform, c.arch), c.expected) << c.arch;
    EXPECT_EQ(GetDevicePlatform(), platformName(device::kPlatform, device::kArch));
}

TEST(DeviceOperations, ValuesComeFromTheDeviceInformation) {
    // The expected values are read from the machine running the test, so no fixed MAC or hostname
    // may be written here.
    const auto info = device::GetDeviceInfo();
    EXPECT_EQ(GetDeviceMAC(), info.at("mac"));
    EXPECT_EQ(GetDeviceSerial(), "");
    const std::string hostname = info.at("hostname");
    // An empty hostname is replaced by "unknown", while the MAC is passed on exactly as found.
    EXPECT_EQ(GetDeviceHostname(), hostname.empty() ? "unknown" : hostname);
}

}  // namespace
}  // namespace fernway::app
