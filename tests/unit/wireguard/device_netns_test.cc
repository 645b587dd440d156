// Our device as a whole (TUN interface, threads, plain or sealing bind) against wireguard-go: each
// in a network namespace of its own over a veth pair. Ping, then a TCP transfer with every byte
// checked; sealed, the front before wireguard-go also throws junk that our side must drop.
#include <iostream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/tun_interface.h"
#include "unit/wireguard/netns_testbed.h"
#include "vod/obfuscated_bind.h"
#include "vod/udp_bind.h"
#include "wireguard/device.h"
#include "wireguard/keys.h"

namespace fernway::wireguard {
namespace {

using namespace netns;

// 33,554,432 bytes. It is both the amount sent and the floor that the tunnel's byte counter must
// exceed.
constexpr std::size_t kTransferBytes = 32u << 20;

// Adds the data as big-endian 16-bit words, folds the carries back in and inverts. The words
// 0x0800 and 0xff00 sum to 0x10700, fold to 0x0701 and give 0xf8fe. The checksum field must be
// zero on entry, and the result is a plain number that the caller stores high byte first.
std::uint16_t internetChecksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2) sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero.
    if (size % 2) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

// Sends ICMP echo requests from inside `ns` and counts the matching replies (the machine may
// have no ping program, so the test speaks ICMP itself).
int echoReplies(const std::string& ns, const char* address, int count) {
    // Written by the thread below and read after its join, which is what makes a plain int enough.
    int replies = 0;
    // A network namespace belongs to a thread, so a short-lived one enters it and the caller stays
    // where it was.
    std::thread([&] {
        if (!enter(ns)) return;
        const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        // Raw sockets need privileges. This exit and the one above leave the count at 0, so the
        // caller's comparison fails rather than passing unnoticed.
        if (fd < 0) return;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        inet_pton(AF_INET, address, &to.sin_addr);
        const std::uint16_t id = static_cast<std::uint16_t>(getpid());
        for (std::uint16_t sequence = 1; sequence <= count; ++sequence) {
            // Type 8 is an echo request. The checksum bytes start at zero, as the sum requires.
            // The sequence number fills only its low byte, so count must not exceed 255 if
            // requests are to stay distinct.
            std::uint8_t request[64] = {8, 0, 0, 0, std::uint8_t(id >> 8), std::uint8_t(id), 0, std::uint8_t(sequence)};
            for (std::size_t i = 8; i < sizeof request; ++i) request[i] = static_cast<std::uint8_t>(i);
            // Computed after the payload is filled in, because it covers all 64 bytes.
            const std::uint16_t checksum = internetChecksum(request, sizeof request);
            request[2] = static_cast<std::uint8_t>(checksum >> 8);
            request[3] = static_cast<std::uint8_t>(checksum);
            sendto(fd, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            // Raw ICMP sockets see every ICMP packet: wait for the reply to this very request.
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            bool answered = false;
            while (!answered && std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                // Waits in slices of 200 ms so that the five-second deadline is looked at again
                // even when nothing arrives.
                if (poll(&p, 1, 200) != 1) continue;
                std::uint8_t reply[1500];
                const ssize_t n = recv(fd, reply, sizeof reply, 0);
                // The kernel hands over the IP header as well: 20 bytes at least, plus 8 of ICMP.
                // A failed recv returns -1 and is skipped here too.
                if (n < 28) continue;
                // The low four bits of the first byte give the header length in 32-bit words: 5
                // means the ICMP part starts at byte 20.
                const std::uint8_t* icmp = reply + (reply[0] & 0x0f) * 4;
                // Type 0 is an echo reply. The identifier and sequence must match too, so a late
                // reply to an earlier request is not counted for this one.
                answered = icmp[0] == 0 && icmp[4] == request[4] && icmp[5] == request[5] && icmp[7] == request[7];
            }
            if (answered) ++replies;
        }
        close(fd);
    }).join();
    return replies;
}

// Brings our device up inside `ns`, where its interface and sockets must be made.
std::unique_ptr<Device> startDevice(const std::string& ns, std::shared_ptr<Bind> bind, const std::string& text) {
    // Assigned only after every step has succeeded, so any early return leaves it null, which the
    // caller asserts on.
    std::unique_ptr<Device> device;
    std::thread([&] {
        if (!enter(ns)) return;
        auto tun = platform::createTUNInterface({"fwg0", "10.100.0.1/24", 1420});
        if (!tun) {
            ADD_FAILURE() << tun.error().text();
            return;
        }
        auto made = std::make_unique<Device>(std::move(bind), std::move(*tun));
        auto set = made->IpcSet(text);
        // Up runs only if the configuration was taken; otherwise the configuration's own error is
        // carried on and reported below.
        auto up = set ? made->Up() : set;
        if (!up) {
            ADD_FAILURE() << up.error().text();
            return;
        }
        device = std::move(made);
    }).join();
    return device;
}

TEST(WireguardDeviceNamespaces, PingAndTcpPlainAndSealedWhicheverSideStarts) {
    // A machine that lacks what the namespaces need skips the test instead of failing it.
    if (auto missing = missingPrerequisite()) GTEST_SKIP() << *missing;
    const struct {
        const char* name;
        bool sealed;
        // Otherwise our device is given no endpoint and must learn wireguard-go's (or the front's)
        // address from its handshake.
        bool weStart;
    } cases[] = {
        {"plain, we start", false, true},
        {"sealed, we start", true, true},
        {"sealed, they start", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TunnelKeys keys;
        const auto obfuscator = keys.obfuscator();

        // Made anew for each case and declared before the front and our device, so it is destroyed
        // after both.
        Testbed bed;
        ASSERT_TRUE(bed.start(keys.theirs, publicKey(keys.ours), towardsUs(c.sealed)));
        std::optional<SealingFront> front;
        if (c.sealed) {
            front.emplace(bed.theirs, obfuscator);
            ASSERT_TRUE(front->running());
        }
        // One per case and in place before our device starts, so the count checked at the end
        // belongs to this case.
        DropCounter drops;

        std::shared_ptr<Bind> bind;
        if (c.sealed) {
            bind = std::make_shared<vod::ObfuscatedBind>(obfuscator);
        } else {
            bind = std::make_shared<vod::UDPBind>();
        }
        // Sealed traffic goes to the front's port, plain traffic straight to wireguard-go's. The
        // same port is later expected in the get text.
        const std::uint16_t theirPort = c.sealed ? kFrontPort : kTheirPort;
        const std::string text =
            fmt::format("private_key={}\nlisten_port={}\npublic_key={}\n{}allowed_ip=10.100.0.2/32\n",
                        keyToHex(keys.ours), kOurPort, keyToHex(publicKey(keys.theirs)),
                        c.weStart ? fmt::format("endpoint=10.99.0.2:{}\n", theirPort) : "");
        auto device = startDevice(bed.ours, bind, text);
        ASSERT_TRUE(device);

        const std::string& starter = c.weStart ? bed.ours : bed.theirs;
        const std::string& answerer = c.weStart ? bed.theirs : bed.ours;
        const char* starterAddress = c.weStart ? "10.100.0.1" : "10.100.0.2";
        const char* answererAddress = c.weStart ? "10.100.0.2" : "10.100.0.1";
        // The starter pings first, and that triggers the handshake. When our device has no
        // endpoint the order matters: it cannot reach the peer until the peer's handshake has
        // shown its address.
        EXPECT_EQ(echoReplies(starter, answererAddress, 3), 3);
        EXPECT_EQ(echoReplies(answerer, starterAddress, 3), 3);
        EXPECT_NE(device->IpcGet().find(fmt::format("endpoint=10.99.0.2:{}\n", theirPort)), std::string::npos);

        // Set once the receiver accepts connections; the sender waits for it, since connecting
        // earlier would be refused.
        std::atomic<bool> listening{false};
        std::thread server([&] { receivePattern(answerer, listening); });
        while (!listening) std::this_thread::sleep_for(10ms);
        const auto started = std::chrono::steady_clock::now();
        const std::uint64_t matched = sendPattern(starter, answererAddress, kTransferBytes);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // The thread holds references to locals of this loop, so it must end before they go.
        server.join();
        EXPECT_EQ(matched, kTransferBytes);
        const TunnelCounters counters = device->counters();
        // Data flows from starter to answerer, so it is our sent count when we start and our
        // received count otherwise. It must be strictly greater, because headers are counted on
        // top of the payload.
        EXPECT_GT(c.weStart ? counters.txBytes : counters.rxBytes, kTransferBytes);
        // Compares two separate reads of the counter, so it depends on nothing being sent in
        // between; the transfer is over by now.
        EXPECT_NE(device->IpcGet().find(fmt::format("tx_bytes={}\n", counters.txBytes)), std::string::npos);
        const double mibPerSecond = static_cast<double>(matched) / (1 << 20) / took.count();
        std::cout << fmt::format("[ {} ] {} MiB in {:.2f} s: {:.1f} MiB/s\n", c.name, matched >> 20, took.count(),
                                 mibPerSecond);
        // Recorded as a whole number, with the fraction cut off: 16.8 becomes 16.
        RecordProperty(std::string(c.name) + ": MiB/s", static_cast<int>(mibPerSecond));
        // Keeps the sealed cases from passing without having tested anything: junk must have been
        // sent, and some datagrams must have been dropped.
        if (c.sealed) {
            EXPECT_GT(front->junkSent(), 0u);
            EXPECT_GT(drops.dropped(), 0u);
        }

        // Close itself must remove the interface, for the device object is still alive when its
        // absence is checked.
        device->Close();
        EXPECT_FALSE(run("ip -n " + bed.ours + " link show fwg0"));
    }
}

}  // namespace
}  // namespace fernway::wireguard
