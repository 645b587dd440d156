// The Linux TUN interface: settings refused before anything opens, the advice when the device node
// or the capability is missing, and, as root inside a network namespace of the test's own, a real
// interface with its address, MTU and packets both ways.
#include "platform/tun_interface.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <sched.h>

namespace fernway::platform {
namespace {

TEST(TUNInterface, RefusesSettingsBeforeOpeningAnything) {
    const struct {
        TUNSettings settings;
        const char* error;
    } cases[] = {
        {{"", "10.0.0.1/24", 1420}, "invalid interface name \"\": want 1 to 15 characters"},
        {{"sixteen-chars-xx", "10.0.0.1/24", 1420}, "want 1 to 15 characters"},
        {{"a/b", "10.0.0.1/24", 1420}, "no '/', ':' or white space"},
        {{"a b", "10.0.0.1/24", 1420}, "no '/', ':' or white space"},
        {{"vOD", "10.0.0.1", 1420}, "invalid address format: 10.0.0.1 (want address/prefix)"},
        {{"vOD", "10.0.0/24", 1420}, "invalid IPv4 address: 10.0.0"},
        {{"vOD", "fd00::1/64", 1420}, "invalid IPv4 address: fd00::1"},
        {{"vOD", "10.0.0.1/33", 1420}, "invalid prefix length: 33"},
        {{"vOD", "10.0.0.1/24x", 1420}, "invalid prefix length: 24x"},
        {{"vOD", "10.0.0.1/", 1420}, "invalid prefix length: "},
        {{"vOD", "10.0.0.1/24", 67}, "invalid MTU: 67 (must be 68-65535)"},
        {{"vOD", "10.0.0.1/24", 65536}, "invalid MTU: 65536 (must be 68-65535)"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.settings.name + " " + c.settings.address);
        // A device node that cannot exist: reaching it would fail with another text.
        c.settings.devicePath = "/nonexistent/tun";
        auto created = createTUNInterface(c.settings);
        ASSERT_FALSE(created);
        EXPECT_NE(created.error().text().find(c.error), std::string::npos) << created.error().text();
    }
}

TEST(TUNInterface, MissingDeviceNodeSaysWhatToDo) {
    auto created = createTUNInterface({"vOD", "10.10.0.2/24", 1420, "/nonexistent/tun"});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(),
              "/nonexistent/tun is missing: the kernel's TUN driver is not available. Load it with 'modprobe tun'; "
              "in a container, pass the device in (for example --device /dev/net/tun)");
}

// Runs `body` on a thread moved into a new, empty network namespace, which goes with the thread.
void inFreshNamespace(const std::function<void()>& body) {
    std::thread([&] {
        ASSERT_EQ(unshare(CLONE_NEWNET), 0);
        body();
    }).join();
}

bool privileged() { return geteuid() == 0 && access("/dev/net/tun", R_OK | W_OK) == 0; }

// Drops CAP_NET_ADMIN from the calling thread's effective set (capabilities are per thread).
bool dropNetAdmin() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

TEST(TUNInterface, WithoutTheCapabilitySaysWhatIsMissing) {
    if (!privileged()) GTEST_SKIP() << "needs root and /dev/net/tun to take the capability away";
    inFreshNamespace([] {
        ASSERT_TRUE(dropNetAdmin());
        auto created = createTUNInterface({"fwtun0", "10.77.0.1/24", 1300});
        ASSERT_FALSE(created);
        EXPECT_NE(created.error().text().find("failed to create TUN interface fwtun0: Operation not permitted"),
                  std::string::npos)
            << created.error().text();
        EXPECT_NE(created.error().text().find("CAP_NET_ADMIN"), std::string::npos);
    });
}

std::uint16_t headerChecksum(const std::uint8_t* header) {
    std::uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += static_cast<std::uint32_t>(header[i] << 8 | header[i + 1]);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// A UDP datagram (checksum left out, as IPv4 allows) from 10.77.0.2:4000 to 10.77.0.1:`port`.
std::vector<std::uint8_t> udpPacket(std::uint16_t port, const std::string& payload) {
    std::vector<std::uint8_t> p(28 + payload.size());
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(p.size() >> 8);
    p[3] = static_cast<std::uint8_t>(p.size());
    p[8] = 64;
    p[9] = IPPROTO_UDP;
    const std::uint8_t from[] = {10, 77, 0, 2}, to[] = {10, 77, 0, 1};
    std::copy(from, from + 4, p.begin() + 12);
    std::copy(to, to + 4, p.begin() + 16);
    const std::uint16_t checksum = headerChecksum(p.data());
    p[10] = static_cast<std::uint8_t>(checksum >> 8);
    p[11] = static_cast<std::uint8_t>(checksum);
    p[20] = 4000 >> 8;
    p[21] = 4000 & 0xff;
    p[22] = static_cast<std::uint8_t>(port >> 8);
    p[23] = static_cast<std::uint8_t>(port);
    p[24] = static_cast<std::uint8_t>((8 + payload.size()) >> 8);
    p[25] = static_cast<std::uint8_t>(8 + payload.size());
    std::copy(payload.begin(), payload.end(), p.begin() + 28);
    return p;
}

TEST(TUNInterface, CarriesPacketsBothWaysWithItsAddressAndMTU) {
    if (!privileged()) GTEST_SKIP() << "needs root and /dev/net/tun to create an interface";
    inFreshNamespace([] {
        auto created = createTUNInterface({"fwtun0", "10.77.0.1/24", 1300});
        ASSERT_TRUE(created) << created.error().text();
        std::unique_ptr<TUNInterface> tun = std::move(*created);
        EXPECT_EQ(tun->name(), "fwtun0");

        const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "fwtun0");
        ASSERT_EQ(ioctl(s, SIOCGIFMTU, &request), 0);
        EXPECT_EQ(request.ifr_mtu, 1300);
        ASSERT_EQ(ioctl(s, SIOCGIFFLAGS, &request), 0);
        EXPECT_TRUE(request.ifr_flags & IFF_UP);
        ASSERT_EQ(ioctl(s, SIOCGIFNETMASK, &request), 0);
        EXPECT_EQ(ntohl(reinterpret_cast<sockaddr_in*>(&request.ifr_netmask)->sin_addr.s_addr), 0xffffff00u);

        // The system's packet to a neighbour on the interface's network comes out of ReadPacket.
        sockaddr_in local{AF_INET, 0, {htonl(0x0a4d0001)}, {}};
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
        socklen_t length = sizeof local;
        getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
        sockaddr_in neighbour{AF_INET, htons(9), {htonl(0x0a4d0002)}, {}};
        ASSERT_EQ(sendto(s, "ping", 4, 0, reinterpret_cast<sockaddr*>(&neighbour), sizeof neighbour), 4);
        // The kernel's own IPv6 announcements on the new link may come first.
        std::vector<std::uint8_t> buffer(2000);
        auto n = tun->ReadPacket(buffer);
        for (int skipped = 0; n && buffer[0] >> 4 == 6 && skipped < 10; ++skipped) n = tun->ReadPacket(buffer);
        ASSERT_TRUE(n);
        ASSERT_EQ(*n, 32u);
        EXPECT_EQ(buffer[0], 0x45);
        EXPECT_EQ(std::string(buffer.begin() + 28, buffer.begin() + 32), "ping");

        // A packet written to the interface reaches the socket it is addressed to.
        ASSERT_TRUE(tun->WritePacket(udpPacket(ntohs(local.sin_port), "pong")));
        char answer[8] = {};
        EXPECT_EQ(recv(s, answer, sizeof answer, 0), 4);
        EXPECT_STREQ(answer, "pong");
        close(s);

        // Closing wakes a blocked read, and the interface is gone. Until then only the kernel's own
        // IPv6 announcements may still arrive on the link.
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            tun->Close();
        });
        bool woken = false;
        for (int reads = 0; reads < 20 && !woken; ++reads) {
            woken = !tun->ReadPacket(buffer);
            if (!woken) {
                EXPECT_EQ(buffer[0] >> 4, 6) << "an unexpected packet on the idle interface";
            }
        }
        EXPECT_TRUE(woken);
        closer.join();
        EXPECT_EQ(if_nametoindex("fwtun0"), 0u);
        EXPECT_FALSE(tun->WritePacket(udpPacket(9, "late")));
    });
}

}  // namespace
}  // namespace fernway::platform
