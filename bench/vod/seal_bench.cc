// Seal and open of one 1420-byte IP packet on one core, as the data path does it: our engine
// sealing the packet into a transport datagram and the peer's engine opening it back to the
// packet, then the same with the vOD sealing of that datagram on top. Prints one
// "name GB/s" line per figure, GB/s being 10^9 packet bytes per second.
//   vod_seal_bench [SECONDS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "vod/obfuscator.h"
#include "wireguard/keys.h"
#include "wireguard/tunnel.h"

namespace fernway::wireguard {
namespace {

constexpr std::size_t kPacketSize = 1420;
const Bytes kSource{10, 0, 0, 1, 0xca, 0x6c};

Bytes ipv4Packet() {
    Bytes p(kPacketSize, 0x5a);
    p[0] = 0x45;
    p[2] = static_cast<std::uint8_t>(kPacketSize >> 8);
    p[3] = static_cast<std::uint8_t>(kPacketSize & 0xff);
    return p;
}

TunnelConfig configFor(const Key& own, const Key& peer) {
    TunnelConfig c;
    c.privateKey = own;
    c.peerPublic = peer;
    c.allowedIPs = {*AllowedIP::parse("0.0.0.0/0")};
    return c;
}

// Two engines back to back with a session between them.
struct Pair {
    Pair() {
        a.connect(now);
        for (int round = 0; round < 4; ++round) {
            for (auto& d : a.takeDatagrams()) b.receive(d, kSource, now);
            for (auto& d : b.takeDatagrams()) a.receive(d, kSource, now);
        }
        if (!a.established(now) || !b.established(now)) {
            std::fprintf(stderr, "no session between the two engines\n");
            std::exit(1);
        }
    }
    Key keyA = *generatePrivateKey();
    Key keyB = *generatePrivateKey();
    Instant now{std::chrono::seconds(1000)};
    Tunnel a{configFor(keyA, publicKey(keyB)), Environment::system()};
    Tunnel b{configFor(keyB, publicKey(keyA)), Environment::system()};
};

// Runs `once` (one packet through) for about `seconds` and prints its rate.
void measure(const char* name, double seconds, const std::function<void()>& once) {
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    std::uint64_t packets = 0;
    std::chrono::duration<double> took{};
    do {
        for (int i = 0; i < 256; ++i) once();
        packets += 256;
        took = Clock::now() - started;
    } while (took.count() < seconds);
    std::printf("%s %.3f\n", name, static_cast<double>(packets * kPacketSize) / took.count() / 1e9);
}

int run(double seconds) {
    const Bytes packet = ipv4Packet();
    Pair engines;
    // As the device's threads do: each side hands back last round's output for reuse.
    std::vector<Bytes> datagrams, packets, unused;
    std::uint64_t sent = 0;
    std::uint64_t delivered = 0;
    // `onTheWire` turns a datagram into what the other side's engine receives.
    const auto through = [&](const std::function<ByteView(const Bytes&)>& onTheWire) {
        engines.a.send(packet, engines.now);
        ++sent;
        engines.a.exchangeOutput(datagrams, unused);
        for (const Bytes& d : datagrams) engines.b.receive(onTheWire(d), kSource, engines.now);
        engines.b.exchangeOutput(unused, packets);
        delivered += packets.size();
    };
    measure("wireguard_seal_open", seconds, [&] { through([](const Bytes& d) { return ByteView(d); }); });

    vod::Obfuscator::Key sealingKey{};
    sealingKey.fill(0x42);
    const vod::Obfuscator obfuscator(sealingKey);
    Bytes wire;
    measure("vod_seal_open", seconds, [&] {
        // As the sealing bind does: sealed into a buffer, then opened where it lies.
        through([&](const Bytes& d) {
            wire.resize(d.size() + vod::kOverhead);
            const auto sealedLength = obfuscator.ObfuscateInto(d, wire);
            const auto openedLength = obfuscator.DeobfuscateInPlace({wire.data(), *sealedLength});
            return ByteView(wire.data(), *openedLength);
        });
    });
    // Every packet must have come through, or the figures measured dropping.
    if (delivered != sent) {
        std::fprintf(stderr, "%llu of %llu packets came through\n", static_cast<unsigned long long>(delivered),
                     static_cast<unsigned long long>(sent));
        return 1;
    }
    return 0;
}

}  // namespace
}  // namespace fernway::wireguard

int main(int argc, char** argv) { return fernway::wireguard::run(argc > 1 ? std::atof(argv[1]) : 3.0); }
