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
#include "vod/obfuscated_bind.h"
#include "vod/udp_socket.h"
#include "wireguard/keys.h"
#include "wireguard/tunnel.h"

namespace fernway::wireguard {
namespace {

using namespace std::chrono_literals;

constexpr std::uint16_t kTheirPort = 51820;
constexpr std::uint16_t kOurPort = 51821;
constexpr std::uint16_t kFrontPort = 51822;       // the sealing front, towards our side
constexpr std::uint16_t kFrontInnerPort = 51823;  // the sealing front, towards wireguard-go
constexpr std::uint16_t kTcpPort = 5001;
constexpr std::size_t kTransferBytes = 256u << 20;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

Instant monotonicNow() { return std::chrono::steady_clock::now().time_since_epoch(); }

// Moves the calling thread into the namespace, so the sockets and the TUN device it opens live there.
bool enter(const std::string& ns) {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 131 + (i >> 12)) & 0xff); }

// Sends kTransferBytes of the pattern and returns how many bytes the other end says matched.
std::uint64_t sendPattern(const std::string& ns, const char* address) {
    if (!enter(ns)) return 0;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kTcpPort);
    inet_pton(AF_INET, address, &to.sin_addr);
    std::uint64_t matched = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) break;
        std::this_thread::sleep_for(100ms);
    }
    std::vector<std::uint8_t> chunk(1 << 16);
    for (std::size_t sent = 0; sent < kTransferBytes;) {
        const std::size_t n = std::min(chunk.size(), kTransferBytes - sent);
        for (std::size_t i = 0; i < n; ++i) chunk[i] = pattern(sent + i);
        const ssize_t w = write(fd, chunk.data(), n);
        if (w <= 0) break;
        sent += static_cast<std::size_t>(w);
    }
    shutdown(fd, SHUT_WR);
    if (read(fd, &matched, sizeof matched) != sizeof matched) matched = 0;
    close(fd);
    return matched;
}

// Accepts one connection, counts the bytes that match the pattern up to the first that does not,
// and answers with that count.
void receivePattern(const std::string& ns, std::atomic<bool>& listening) {
    if (!enter(ns)) return;
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(kTcpPort);
    bind(server, reinterpret_cast<sockaddr*>(&at), sizeof at);
    listen(server, 1);
    listening = true;
    pollfd p{server, POLLIN, 0};
    if (poll(&p, 1, 30000) != 1) {
        close(server);
        return;
    }
    const int fd = accept(server, nullptr, nullptr);
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t matched = 0;
    bool intact = true;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        for (ssize_t i = 0; i < n && intact; ++i) {
            if (buffer[static_cast<std::size_t>(i)] != pattern(matched)) {
                intact = false;
            } else {
                ++matched;
            }
        }
    }
    (void)!write(fd, &matched, sizeof matched);
    close(fd);
    close(server);
}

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

vod::UDPAddress address(const char* ip, std::uint16_t port) {
    vod::UDPAddress out{Bytes(4), port};
    inet_pton(AF_INET, ip, out.ip.data());
    return out;
}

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

// The server's side of vOD in wireguard-go's namespace: opens what arrives sealed and hands it to
// wireguard-go, seals its answers. Every few datagrams it also sends our side what must be
// dropped: a real datagram with one bit flipped, one sealed under a foreign key, random junk and
// a datagram too short to hold a nonce.
class SealingFront {
public:
    SealingFront(const std::string& ns, std::shared_ptr<const vod::Obfuscator> sharedObfuscator)
        : obfuscator(std::move(sharedObfuscator)), foreign(vod::Obfuscator::Key{7}) {
        // The sockets are made by a thread inside the namespace; the relays may run anywhere.
        std::thread([&] {
            if (!enter(ns)) return;
            auto o = vod::UdpSocket::open(vod::UdpSocket::Family::ipv4, kFrontPort);
            auto i = vod::UdpSocket::open(vod::UdpSocket::Family::ipv4, kFrontInnerPort);
            if (o && i) {
                outer = *o;
                inner = *i;
            }
        }).join();
        if (!running()) return;
        fromUs = std::thread([this] { relay(*outer, *inner, false); });
        fromWireguardGo = std::thread([this] { relay(*inner, *outer, true); });
    }
    ~SealingFront() {
        if (!running()) return;
        (void)outer->close();
        (void)inner->close();
        fromUs.join();
        fromWireguardGo.join();
    }
    bool running() const { return outer && inner; }
    std::uint64_t junkSent() const { return junk; }

private:
    // Until the sockets close: datagrams from `from`, opened or sealed, out through `to`.
    void relay(vod::UdpSocket& from, vod::UdpSocket& to, bool seal) {
        const auto ourSide = address("10.99.0.1", kOurPort);
        const auto wireguardGo = address("127.0.0.1", kTheirPort);
        std::vector<std::uint8_t> buffer(65536);
        std::uint64_t count = 0;
        for (;;) {
            vod::UDPAddress sender;
            auto n = from.receiveFrom(buffer, sender);
            if (!n) return;
            const ByteView datagram(buffer.data(), *n);
            if (!seal) {
                if (auto plain = obfuscator->Deobfuscate(datagram)) (void)to.sendTo(*plain, wireguardGo);
                continue;
            }
            auto sealed = obfuscator->Obfuscate(datagram);
            (void)to.sendTo(*sealed, ourSide);
            if (++count % 64 == 0) sendJunk(to, ourSide, *sealed);
        }
    }

    void sendJunk(vod::UdpSocket& via, const vod::UDPAddress& ourSide, Bytes sealed) {
        sealed[sealed.size() / 2] ^= 0x04;
        Bytes random(200);
        RAND_bytes(random.data(), static_cast<int>(random.size()));
        for (const Bytes& d : {sealed, *foreign.Obfuscate(random), random, Bytes(20, 0x01)}) {
            (void)via.sendTo(d, ourSide);
            ++junk;
        }
    }

    std::shared_ptr<const vod::Obfuscator> obfuscator;
    vod::Obfuscator foreign;
    std::shared_ptr<vod::UdpSocket> outer;  // sealed, towards our side
    std::shared_ptr<vod::UdpSocket> inner;  // plain, towards wireguard-go
    std::atomic<std::uint64_t> junk{0};
    std::thread fromUs;
    std::thread fromWireguardGo;
};

// Counts the datagrams the bind dropped, from its log lines, and keeps them off the output.
class DropCounter {
public:
    DropCounter() {
        previous = base::setLogSink([this](std::string_view line) {
            if (line.find("DEBUG: Deobfuscation failed") != std::string_view::npos) ++drops;
        });
    }
    ~DropCounter() { base::setLogSink(previous); }
    std::uint64_t dropped() const { return drops; }

private:
    std::atomic<std::uint64_t> drops{0};
    base::LogSink previous;
};

std::string base64(const Key& key) {
    unsigned char out[45] = {};
    EVP_EncodeBlock(out, key.data(), static_cast<int>(key.size()));
    return reinterpret_cast<const char*>(out);
}

// Two namespaces over a veth pair, wireguard-go in the second; all removed on destruction.
class Testbed {
public:
    // wireguard-go's control socket lives in the file system, outside the namespace: the interface
    // name carries the process id too.
    Testbed()
        : ours("fwg-a-" + std::to_string(getpid())),
          theirs("fwg-b-" + std::to_string(getpid())),
          device("wgo" + std::to_string(getpid())) {}
    ~Testbed() {
        if (wireguardGo > 0) {
            kill(wireguardGo, SIGTERM);
            waitpid(wireguardGo, nullptr, 0);
        }
        run("ip netns delete " + ours);
        run("ip netns delete " + theirs);
        if (!keyFile.empty()) unlink(keyFile.c_str());
    }

    // `ourEndpoint` is where wireguard-go sends to us: our socket, or the sealing front.
    bool start(const Key& theirPrivate, const Key& ourPublic, const std::string& ourEndpoint) {
        if (!run("ip netns add " + ours) || !run("ip netns add " + theirs) ||
            !run("ip -n " + ours + " link add va type veth peer name vb netns " + theirs) ||
            !run("ip -n " + ours + " addr add 10.99.0.1/24 dev va") || !run("ip -n " + ours + " link set va up") ||
            !run("ip -n " + ours + " link set lo up") || !run("ip -n " + theirs + " addr add 10.99.0.2/24 dev vb") ||
            !run("ip -n " + theirs + " link set vb up") || !run("ip -n " + theirs + " link set lo up"))
            return false;
        std::string command = "exec ip netns exec " + theirs + " wireguard-go " + device;
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        std::vector<std::string> env = {"WG_PROCESS_FOREGROUND=1", "WG_I_PREFER_BUGGY_USERSPACE_TO_POLISHED_KMOD=1",
                                        "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&wireguardGo, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0)
            return false;
        bool up = false;
        for (int i = 0; i < 100 && !up; ++i) {
            std::this_thread::sleep_for(50ms);
            up = run("ip netns exec " + theirs + " wg show " + device);
        }
        keyFile = "/tmp/fwg-key-" + std::to_string(getpid());
        std::ofstream(keyFile) << base64(theirPrivate) << "\n";
        const std::string wg = "ip netns exec " + theirs + " wg set " + device + " listen-port " +
                               std::to_string(kTheirPort) + " private-key " + keyFile + " peer " + base64(ourPublic) +
                               " allowed-ips 10.100.0.1/32 endpoint " + ourEndpoint;
        return up && run(wg) && run("ip -n " + theirs + " addr add 10.100.0.2/24 dev " + device) &&
               run("ip -n " + theirs + " link set " + device + " mtu 1420 up");
    }

    std::string ours;
    std::string theirs;
    std::string device;

private:
    pid_t wireguardGo = -1;
    std::string keyFile;
};

// Why the test cannot run on this machine, or nothing when it can.
std::optional<std::string> missingPrerequisite() {
    if (geteuid() != 0) return "needs root to create network namespaces";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
    if (access("/usr/bin/wireguard-go", X_OK) != 0 || access("/usr/bin/wg", X_OK) != 0)
        return "needs wireguard-go and wg (scripts/setup installs them)";
    const std::string probe = "fwg-probe-" + std::to_string(getpid());
    if (!run("ip netns add " + probe)) return "this machine does not allow 'ip netns add'";
    run("ip netns delete " + probe);
    return std::nullopt;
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
        const Key ourPrivate = *generatePrivateKey();
        const Key theirPrivate = *generatePrivateKey();
        vod::Obfuscator::Key sharedKey{};
        RAND_bytes(sharedKey.data(), static_cast<int>(sharedKey.size()));
        const auto obfuscator = std::make_shared<const vod::Obfuscator>(sharedKey);

        Testbed bed;
        const std::string towardsUs = c.sealed ? "127.0.0.1:" + std::to_string(kFrontInnerPort)
                                               : "10.99.0.1:" + std::to_string(kOurPort);
        ASSERT_TRUE(bed.start(theirPrivate, publicKey(ourPrivate), towardsUs));
        std::optional<SealingFront> front;
        if (c.sealed) {
            front.emplace(bed.theirs, obfuscator);
            ASSERT_TRUE(front->running());
        }
        DropCounter drops;

        TunnelConfig config;
        config.privateKey = ourPrivate;
        config.peerPublic = publicKey(theirPrivate);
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
                                                  c.weStart ? "10.100.0.2" : "10.100.0.1");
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
