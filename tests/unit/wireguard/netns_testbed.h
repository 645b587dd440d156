// The test bed that runs our side of the tunnel against wireguard-go: two network namespaces
// joined by a veth pair, wireguard-go in the second, the sealing front that stands for the vOD
// server before it, and a TCP pattern transfer that checks every byte. Everything it creates
// carries the process id and is removed when it goes away.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sched.h>

#include "base/log.h"
#include "vod/obfuscator.h"
#include "vod/udp_socket.h"
#include "wireguard/bytes.h"
#include "wireguard/keys.h"

namespace fernway::wireguard::netns {

using namespace std::chrono_literals;

constexpr std::uint16_t kTheirPort = 51820;
constexpr std::uint16_t kOurPort = 51821;
constexpr std::uint16_t kFrontPort = 51822;       // the sealing front, towards our side
constexpr std::uint16_t kFrontInnerPort = 51823;  // the sealing front, towards wireguard-go
constexpr std::uint16_t kTcpPort = 5001;

inline bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Moves the calling thread into the namespace, so the sockets and the TUN device it opens live there.
inline bool enter(const std::string& ns) {
    const int fd = ::open(("/var/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

inline std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>((i * 131 + (i >> 12)) & 0xff); }

// Sends `bytes` bytes of the pattern and returns how many bytes the other end says matched.
inline std::uint64_t sendPattern(const std::string& ns, const char* address, std::size_t bytes) {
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
    for (std::size_t sent = 0; sent < bytes;) {
        const std::size_t n = std::min(chunk.size(), bytes - sent);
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
inline void receivePattern(const std::string& ns, std::atomic<bool>& listening) {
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

inline vod::UDPAddress address(const char* ip, std::uint16_t port) {
    vod::UDPAddress out{Bytes(4), port};
    inet_pton(AF_INET, ip, out.ip.data());
    return out;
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

// Fresh keys for both ends of a test tunnel, and the key the sealing front shares with our side.
struct TunnelKeys {
    TunnelKeys() { RAND_bytes(sealing.data(), static_cast<int>(sealing.size())); }
    std::shared_ptr<const vod::Obfuscator> obfuscator() const { return std::make_shared<const vod::Obfuscator>(sealing); }

    Key ours = *generatePrivateKey();
    Key theirs = *generatePrivateKey();
    Key sealing{};
};

// Where wireguard-go sends to our side: our port, or the sealing front that stands before it.
inline std::string towardsUs(bool sealed) {
    return sealed ? "127.0.0.1:" + std::to_string(kFrontInnerPort) : "10.99.0.1:" + std::to_string(kOurPort);
}

inline std::string base64(const Key& key) {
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
inline std::optional<std::string> missingPrerequisite() {
    if (geteuid() != 0) return "needs root to create network namespaces";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) return "needs /dev/net/tun";
    if (access("/usr/bin/wireguard-go", X_OK) != 0 || access("/usr/bin/wg", X_OK) != 0)
        return "needs wireguard-go and wg (scripts/setup installs them)";
    const std::string probe = "fwg-probe-" + std::to_string(getpid());
    if (!run("ip netns add " + probe)) return "this machine does not allow 'ip netns add'";
    run("ip netns delete " + probe);
    return std::nullopt;
}

}  // namespace fernway::wireguard::netns
