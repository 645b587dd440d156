/*
 * Checks which network adapters are left out when a machine is identified, and that the identifier
 * itself is repeatable.
 */
#include <gtest/gtest.h>

#include "device/device.h"

namespace fernway::device {
namespace {

TEST(Device, ContainerTunnelAndTapAdaptersNeverIdentifyTheMachine) {
    struct Case {
        const char* name;
        bool skipped;
    };
    // Case must not matter: "TAP-Windows Adapter" and "br-Docker-1" are skipped just as "tun0" and
    // "docker0" are.
    const Case cases[] = {
        {"eth0", false},        {"wlp2s0", false},         {"enp0s31f6", false}, {"docker0", true},
        {"veth1a2b3c", true},   {"vEthernet (WSL)", true}, {"tun0", true},       {"TAP-Windows Adapter", true},
        {"br-Docker-1", true},
    };
    for (const auto& c : cases) EXPECT_EQ(isVirtualInterfaceName(c.name), c.skipped) << c.name;
}

TEST(Device, TheIdentifierIsStableHexAndTheInfoNamesThisPlatform) {
    auto id = GetDeviceID();
    if (!id) {
        // Only a machine with neither a firmware/machine id nor a real adapter gets here.
        EXPECT_EQ(id.error().text(), "failed to generate device ID: no identifiers found");
        return;
    }
    EXPECT_EQ(id->size(), 32u);
    EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
    EXPECT_EQ(*GetDeviceID(), *id);
    const auto info = GetDeviceInfo();
    EXPECT_EQ(info.at("platform"), "linux");
    EXPECT_EQ(info.at("arch"), "amd64");
    if (!info.at("mac").empty()) {
        // Two-digit octets joined by single separators take 3n - 1 characters, which leaves 2 when
        // divided by 3: six octets give 17, and 17 % 3 = 2.
        EXPECT_EQ(info.at("mac").size() % 3, 2u) << info.at("mac");
    }
}

}  // namespace
}  // namespace fernway::device
