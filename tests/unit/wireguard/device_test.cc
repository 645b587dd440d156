// The device with in-memory interfaces on both ends, over loopback UDP: configuration errors as a
// table, then packets both ways through plain and sealed binds, the counters and the get text.
#include "wireguard/device.h"

#include <atomic>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include "base/log.h"
#include "platform/fake/memory_tun.h"
#include "vod/obfuscated_bind.h"
#include "vod/traffic_stats.h"
#include "vod/udp_bind.h"
#include "wireguard/keys.h"

namespace fernway::wireguard {
namespace {

using namespace std::chrono_literals;
using platform::MemoryTUN;

// An IPv4 header from `source` to `destination` (last octets of 10.9.0.x), then the payload.
MemoryTUN::Packet ipv4Packet(std::uint8_t source, std::uint8_t destination, std::size_t payloadSize) {
    // Bytes not set below stay zero, the header checksum among them.
    MemoryTUN::Packet packet(20 + payloadSize);
    // Version 4 with a header of five 32-bit words, which is 20 bytes.
    packet[0] = 0x45;
    // Total length, high byte first: 1420 is stored as 0x05 0x8c. WireGuard pads what it encrypts,
    // and the receiver cuts the padding off by this field, so a wrong length would break the
    // comparisons below.
    packet[2] = static_cast<std::uint8_t>(packet.size() >> 8);
    packet[3] = static_cast<std::uint8_t>(packet.size());
    packet[8] = 64;
    packet[9] = 17;
    const std::uint8_t from[] = {10, 9, 0, source};
    const std::uint8_t to[] = {10, 9, 0, destination};
    std::copy(std::begin(from), std::end(from), packet.begin() + 12);
    std::copy(std::begin(to), std::end(to), packet.begin() + 16);
    // The pattern starts from the source octet, so the two directions differ in payload as well as
    // in addresses.
    for (std::size_t i = 0; i < payloadSize; ++i) packet[20 + i] = static_cast<std::uint8_t>(i * 7 + source);
    return packet;
}

std::string setText(const Key& privateKey, const Key& peer, const std::string& extra) {
    return fmt::format("private_key={}\npublic_key={}\n{}", keyToHex(privateKey), keyToHex(peer), extra);
}

// Has a bind and an interface but no settings, the state in which Up must be refused.
std::shared_ptr<Device> unconfigured() {
    return std::make_shared<Device>(std::make_shared<vod::UDPBind>(), std::make_shared<MemoryTUN>());
}

TEST(Device, RefusesConfigurationItCannotRun) {
    const Key key = *generatePrivateKey();
    const std::string peer = "public_key=" + keyToHex(publicKey(key)) + "\n";
    const struct {
        const char* name;
        std::string text;
        const char* error;
    } cases[] = {
        {"nothing set", "", "no private_key set"},
        {"no peer", "private_key=" + keyToHex(key) + "\n", "want exactly one peer, got 0"},
        {"two peers", "private_key=" + keyToHex(key) + "\n" + peer + peer, "want exactly one peer, got 2"},
        {"not the protocol's text", "private_key=zz\n", "line 1"},
        {"endpoint without port", setText(key, key, "endpoint=127.0.0.1\n"), "line 3: invalid endpoint"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device for each row, so that nothing from one row can affect the next.
        auto set = unconfigured()->IpcSet(c.text);
        ASSERT_FALSE(set);
        EXPECT_NE(set.error().text().find(c.error), std::string::npos) << set.error().text();
    }
}

// Walks the device through its states in order: not configured, configured, up, closed.
TEST(Device, UpNeedsConfigurationAndConfigurationNeedsADeviceNotUp) {
    auto device = unconfigured();
    auto up = device->Up();
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().text(), "device is not configured");

    const Key key = *generatePrivateKey();
    // Neither an endpoint nor an allowed range is needed to configure the device and bring it up.
    ASSERT_TRUE(device->IpcSet(setText(key, publicKey(key), "")));
    ASSERT_TRUE(device->Up());
    // No listen_port was given, so the device must have picked a port when it came up. Pair::start
    // relies on this to learn where to send.
    EXPECT_NE(device->listenPort(), 0);
    auto again = device->IpcSet(setText(key, publicKey(key), ""));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text().find("already up"), std::string::npos);
    device->Close();
    // Closing a second time must do no harm.
    device->Close();
}

// Two devices on loopback; `ours` knows where `theirs` listens, `theirs` learns it from the handshake.
struct Pair {
    // makeBind is called once per device, so each has its own bind and socket. The interfaces are
    // shared pointers because the test keeps its own handle to inject packets and collect what
    // comes out.
    explicit Pair(const std::function<std::shared_ptr<Bind>()>& makeBind)
        : ourTun(std::make_shared<MemoryTUN>()),
          theirTun(std::make_shared<MemoryTUN>()),
          ours(makeBind(), ourTun),
          theirs(makeBind(), theirTun) {}

    bool start() {
        const Key ourKey = *generatePrivateKey();
        const Key theirKey = *generatePrivateKey();
        if (!theirs.IpcSet(setText(theirKey, publicKey(ourKey), "allowed_ip=10.9.0.1/32\n")) || !theirs.Up())
            return false;
        const std::string toThem = fmt::format("endpoint=127.0.0.1:{}\nallowed_ip=10.9.0.2/32\n", theirs.listenPort());
        return ours.IpcSet(setText(ourKey, publicKey(theirKey), toThem)) && ours.Up();
    }

    // Declared before the devices, because members are initialised in this order and the devices'
    // initialisers read these pointers.
    std::shared_ptr<MemoryTUN> ourTun;
    std::shared_ptr<MemoryTUN> theirTun;
    Device ours;
    Device theirs;
};

// Keeps the sealing bind's per-datagram lines off the output.
class QuietLog {
public:
    // Installing a sink returns the one it replaces, which the destructor puts back even if an
    // assertion leaves the test early.
    QuietLog() : previous(base::setLogSink([](std::string_view) {})) {}
    ~QuietLog() { base::setLogSink(previous); }

private:
    base::LogSink previous;
};

TEST(Device, CarriesPacketsBothWaysPlainAndSealed) {
    // Declared ahead of the pairs, so it is destroyed after them and their threads cannot log to
    // the restored sink.
    QuietLog quiet;
    vod::Obfuscator::Key sharedKey{};
    RAND_bytes(sharedKey.data(), static_cast<int>(sharedKey.size()));
    // Both ends of a sealed pair share this key; with different keys neither could open the
    // other's datagrams.
    const auto obfuscator = std::make_shared<const vod::Obfuscator>(sharedKey);
    const struct {
        const char* name;
        std::function<std::shared_ptr<Bind>()> makeBind;
    } cases[] = {
        {"plain",
         [] {
             return std::make_shared<vod::UDPBind>();
         }},
        {"sealed",
         [&] {
             return std::make_shared<vod::ObfuscatedBind>(obfuscator);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair per case starts with no session and with counters at zero.
        Pair pair(c.makeBind);
        ASSERT_TRUE(pair.start());

        // The first packet waits for the handshake; the sizes cover an empty payload and a full MTU.
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{1400}}) {
            const auto outbound = ipv4Packet(1, 2, size);
            // Ours must send first: only it has an endpoint, and theirs can answer once the
            // handshake has shown it an address.
            pair.ourTun->inject(outbound);
            EXPECT_EQ(pair.theirTun->takeWritten(5s), outbound);
            const auto inbound = ipv4Packet(2, 1, size);
            pair.theirTun->inject(inbound);
            EXPECT_EQ(pair.ourTun->takeWritten(5s), inbound);
        }
        // A source the peer may not send from never reaches the interface.
        pair.theirTun->inject(ipv4Packet(7, 1, 10));
        EXPECT_EQ(pair.ourTun->takeWritten(300ms), std::nullopt);

        // Taken just before the get text and compared with it exactly, so the tunnel has to be
        // idle between the two reads.
        const TunnelCounters counters = pair.ours.counters();
        EXPECT_GE(counters.handshakes, 1u);
        EXPECT_GT(counters.rxBytes, 0u);
        EXPECT_GT(counters.txBytes, 0u);
        const std::string status = pair.ours.IpcGet();
        // The statistics callback reads the same totals from the get text.
        EXPECT_EQ(vod::sumTrafficTotals(status).sent, counters.txBytes);
        EXPECT_EQ(vod::sumTrafficTotals(status).received, counters.rxBytes);
        EXPECT_NE(status.find(fmt::format("tx_bytes={}\n", counters.txBytes)), std::string::npos) << status;
        EXPECT_NE(status.find(fmt::format("endpoint=127.0.0.1:{}\n", pair.theirs.listenPort())), std::string::npos)
            << status;
        // The responder learnt where we are from the handshake.
        EXPECT_NE(pair.theirs.IpcGet().find(fmt::format("listen_port={}\n", pair.theirs.listenPort())),
                  std::string::npos);
        // The port is left out because ours chose its own when it came up.
        EXPECT_NE(pair.theirs.IpcGet().find("endpoint=127.0.0.1:"), std::string::npos);
    }
}

TEST(Device, CloseJoinsEveryThreadWhileTrafficFlows) {
    Pair pair([] { return std::make_shared<vod::UDPBind>(); });
    ASSERT_TRUE(pair.start());
    const auto packet = ipv4Packet(1, 2, 1000);
    // One packet goes through first, so the session exists and the traffic during Close is real
    // data, not packets waiting for a handshake.
    pair.ourTun->inject(packet);
    ASSERT_EQ(pair.theirTun->takeWritten(5s), packet);

    // Stays true until both Close calls have returned, so they run while packets are still being
    // injected. A thread that failed to stop would show as a hang.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        while (feeding) pair.ourTun->inject(packet);
    });
    std::this_thread::sleep_for(100ms);
    // Theirs goes first, leaving ours sending to a closed port for a moment before it is closed as
    // well.
    pair.theirs.Close();
    pair.ours.Close();
    // Must be cleared before the join, or the feeder would never leave its loop.
    feeding = false;
    feeder.join();
    // Closed: the interface refuses packets and the counters stay readable.
    EXPECT_FALSE(pair.ourTun->WritePacket(packet));
    EXPECT_GT(pair.ours.counters().txBytes, 0u);
    // Closing is final: although it is still configured, the device cannot be brought up again.
    auto up = pair.ours.Up();
    ASSERT_FALSE(up);
    EXPECT_EQ(up.error().text(), "device is closed");
}

}  // namespace
}  // namespace fernway::wireguard
