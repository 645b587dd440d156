// Our engine against wireguard-go from the distribution: each in a network namespace of its own,
// the two joined by a veth pair, our side driven by a small TUN and UDP loop. TCP runs through the
// tunnel both ways with every byte checked, and our side rekeys during the transfer. The same runs
// again with our datagrams sealed by the vOD bind and opened by a sealing front before
// wireguard-go, which also throws junk at our side: the tunnel must carry on regardless.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sched.h>

#include "base/log.h"
#include "unit/wireguard/netns_testbed.h"
#include "vod/obfuscated_bind.h"
#include "vod/udp_socket.h"
#include "wireguard/keys.h"
#include "wireguard/tunnel.h"

namespace fernway::wireguard {
namespace {

using namespace std::chrono_literals;
using namespace netns;

constexpr std::size_t kTransferBytes = 256u << 20;

Instant monotonicNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// How our side's datagrams travel: as they are, or sealed by the vOD bind. `receive` blocks;
// `close` makes it fail.
struct Network {
    ReceiveFunc receive;
    std::function<void(ByteView)> send;
    std::function<void()> close;
};
// Runs inside our namespace, where the sockets must be made.
using NetworkFactory = std::function<std::optional<Network>()>;

// Our side: a TUN device in the namespace, our engine, and two threads feeding it: one with the
// interface's packets and the passing of time, one with the datagrams that arrive.
class OurPeer {
public:
    OurPeer(const std::string& ns, TunnelConfig config, NetworkFactory makeNetwork)
        : tunnel(config, Environment::system()) {
        worker = std::thread([this, ns, makeNetwork = std::move(makeNetwork)] { loop(ns, makeNetwork); });
    }
    ~OurPeer() {
        stop = true;
        worker.join();
    }
    bool waitReady() {
        for (int i = 0; i < 100 && !ready; ++i) std::this_thread::sleep_for(50ms);
        return ready;
    }
    std::uint64_t handshakes() const { return handshakeCount; }

private:
    void loop(const std::string& ns, const NetworkFactory& makeNetwork) {
        if (!enter(ns)) return;
        const int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        ifreq request{};
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, "fwg0", IFNAMSIZ - 1);
        if (tun < 0 || ioctl(tun, TUNSETIFF, &request) != 0) return;
        auto network = makeNetwork();
        if (!network || !run("ip -n " + ns + " addr add 10.100.0.1/24 dev fwg0") ||
            !run("ip -n " + ns + " link set fwg0 mtu 1420 up")) {
            close(tun);
            return;
        }
        std::thread receiver([&] { receiveLoop(*network, tun); });
        ready = true;

        std::vector<std::uint8_t> buffer(65536);
        while (!stop) {
            pollfd fd{tun, POLLIN, 0};
            poll(&fd, 1, 20);
            std::lock_guard lock(engine);
            const Instant now = monotonicNow();
            for (ssize_t n; (n = read(tun, buffer.data(), buffer.size())) > 0;)
                tunnel.send({buffer.data(), static_cast<std::size_t>(n)}, now);
            tunnel.tick(now);
            flush(*network, tun);
            handshakeCount = tunnel.counters().handshakes;
        }
        network->close();
        receiver.join();
        close(tun);
    }

    void receiveLoop(Network& network, int tun) {
        std::vector<std::uint8_t> buffer(65536);
        const std::span<std::uint8_t> packets[] = {buffer};
        std::size_t sizes[1] = {};
        EndpointPtr endpoints[1];
        for (;;) {
            auto count = network.receive(packets, sizes, endpoints);
            if (!count) return;
            if (*count == 0) continue;
            std::lock_guard lock(engine);
            tunnel.receive({buffer.data(), sizes[0]}, endpoints[0]->DstToBytes(), monotonicNow());
            flush(network, tun);
        }
    }

    void flush(Network& network, int tun) {
        for (auto& d : tunnel.takeDatagrams()) network.send(d);
        for (auto& p : tunnel.takePackets()) (void)!write(tun, p.data(), p.size());
    }

    std::mutex engine;  // guards the tunnel
    Tunnel tunnel;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::atomic<std::uint64_t> handshakeCount{0};
    std::thread worker;
};

// Plain datagrams straight to wireguard-go.
std::optional<Network> plainNetwork() {
    auto opened = vod::UdpSocket::open(vod::UdpSocket::Family::ipv4, kOurPort);
    if (!opened) return std::nullopt;
    std::shared_ptr<vod::UdpSocket> socket = *opened;
    Network network;
    network.receive = [socket](std::span<const std::span<std::uint8_t>> packets, std::span<std::size_t> sizes,
                               std::span<EndpointPtr> endpoints) -> base::Result<std::size_t> {
        vod::UDPAddress sender;
        auto n = socket->receiveFrom(packets[0], sender);
        if (!n) return n.error();
        sizes[0] = *n;
        endpoints[0] = std::make_shared<vod::Endpoint>(sender);
        return std::size_t{1};
    };
    network.send = [socket, to = address("10.99.0.2", kTheirPort)](ByteView d) {
        (void)socket->sendTo(d, to);
    };
    network.close = [socket] {
        (void)socket->close();
    };
    return network;
}

// Sealed datagrams through the vOD bind to the sealing front.
NetworkFactory sealedNetwork(std::shared_ptr<const vod::Obfuscator> obfuscator) {
    return [obfuscator]() -> std::optional<Network> {
        auto bind = std::make_shared<vod::ObfuscatedBind>(obfuscator);
        auto opened = bind->Open(kOurPort);
        auto front = bind->ParseEndpoint("10.99.0.2:" + std::to_string(kFrontPort));
        if (!opened || !front) return std::nullopt;
        Network network;
        network.receive = opened->receivers[0];
        network.send = [bind, to = *front](ByteView d) {
            const ByteView buffers[] = {d};
            (void)bind->Send(buffers, *to);
        };
        network.close = [bind] {
            (void)bind->Close();
        };
        return network;
    };
}

TEST(WireguardInterop, TcpThroughTheTunnelPlainAndSealedBothWaysOfStartingWithRekeys) {
    if (auto missing = missingPrerequisite()) GTEST_SKIP() << *missing;
    const struct {
        const char* name;
        bool sealed;
        bool weStart;
    } cases[] = {
        {"plain, our side initiates", false, true},
        {"plain, wireguard-go initiates", false, false},
        {"sealed, our side initiates", true, true},
        {"sealed, wireguard-go initiates", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TunnelKeys keys;
        const auto obfuscator = keys.obfuscator();

        Testbed bed;
        ASSERT_TRUE(bed.start(keys.theirs, publicKey(keys.ours), towardsUs(c.sealed)));
        std::optional<SealingFront> front;
        if (c.sealed) {
            front.emplace(bed.theirs, obfuscator);
            ASSERT_TRUE(front->running());
        }
        DropCounter drops;

        TunnelConfig config;
        config.privateKey = keys.ours;
        config.peerPublic = publicKey(keys.theirs);
        config.allowedIPs = {*AllowedIP::parse("10.100.0.2/32")};
        // Shortened so the keys turn over several times during the transfer, whichever side we play.
        // (A new initiation waits for the rekey timeout after the last one, so that is short too.)
        config.timers.rekeyAfterTime = 1s;
        config.timers.rekeyAfterMessages = 2000;
        config.timers.rekeyTimeout = 250ms;
        OurPeer peer(bed.ours, config, c.sealed ? sealedNetwork(obfuscator) : NetworkFactory(plainNetwork));
        ASSERT_TRUE(peer.waitReady());

        std::atomic<bool> listening{false};
        const std::string serverSide = c.weStart ? bed.theirs : bed.ours;
        std::thread server([&] { receivePattern(serverSide, listening); });
        while (!listening) std::this_thread::sleep_for(10ms);
        const std::uint64_t matched = sendPattern(c.weStart ? bed.ours : bed.theirs,
                                                  c.weStart ? "10.100.0.2" : "10.100.0.1", kTransferBytes);
        server.join();
        EXPECT_EQ(matched, kTransferBytes);
        EXPECT_GE(peer.handshakes(), 3u);
        RecordProperty(std::string(c.name) + ": handshakes", static_cast<int>(peer.handshakes()));
        if (c.sealed) {
            EXPECT_GT(front->junkSent(), 0u);
            EXPECT_GT(drops.dropped(), 0u);
            RecordProperty(std::string(c.name) + ": junk dropped", static_cast<int>(drops.dropped()));
        }
    }
}

}  // namespace
}  // namespace fernway::wireguard