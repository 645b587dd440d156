// How the Linux client of Cisco AnyConnect is recognised: its agent's process, its interfaces and its routes.
#include "platform/linux/cisco_detection.h"

#include <gtest/gtest.h>

namespace fernway::platform {
namespace {

TEST(CiscoDetection, FromProcessesInterfacesAndRoutes) {
    struct Case {
        std::vector<std::string> processes;
        std::vector<std::string> interfaces;
        const char* routes;
        // The agent's process or a cscotun interface is enough on its own. Routes are not: the
        // last case lists three of them and still expects false.
        bool detected;
        std::vector<std::string> foundInterfaces;
        std::vector<std::string> foundRoutes;
    };
    const Case cases[] = {
        {{"systemd", "bash"}, {"lo", "eth0"}, "default via 192.168.1.1 dev eth0\n", false, {}, {}},
        {{"vpnagentd"}, {"lo"}, "", true, {}, {}},
        {{}, {"lo", "cscotun0", "cscotun1"}, "", true, {"cscotun0", "cscotun1"}, {}},
        {{},
         {"eth0"},
         "default via 192.168.1.1 dev eth0\n 10.20.30.0/24 dev eth0 \n172.16.5.0/24 via 10.0.0.1 dev eth1\n"
         "192.168.7.0/24 dev cscotun0 scope link\n10.0.0.0/8 dev eth0\n",
         false,
         {},
         {"10.20.30.0/24 dev eth0", "172.16.5.0/24 via 10.0.0.1 dev eth1", "192.168.7.0/24 dev cscotun0 scope link"}},
    };
    for (const Case& c : cases) {
        const auto found = detectCisco(c.processes, c.interfaces, c.routes);
        EXPECT_EQ(found.detected, c.detected) << c.routes;
        EXPECT_EQ(found.interfaces, c.foundInterfaces);
        EXPECT_EQ(found.routes, c.foundRoutes);
        // The description belongs to the process alone, so the case detected by its interfaces
        // expects it to be empty.
        EXPECT_EQ(found.description,
                  c.processes == std::vector<std::string>{"vpnagentd"} ? "Cisco AnyConnect VPN Agent detected" : "");
    }
}

}  // namespace
}  // namespace fernway::platform
