// Two of our engines back to back with random keys: handshakes from either side, packets both
// ways, and what an attacker on the path can try.
#include <functional>

#include <gtest/gtest.h>

#include "peers.h"
#include "wireguard/messages.h"

namespace fernway::wireguard {
namespace {

using testing::ipv4Packet;
using testing::Pair;

// The engines are handed the time with each call, so the tests move it by hand and never sleep.
const Instant t0{};

std::vector<Bytes> packetsOfManySizes(std::uint8_t marker) {
    std::vector<Bytes> out;
    // Sizes run from a bare 20-byte IPv4 header to 1420, with neighbours such as 35 and 36 to
    // exercise padding. The marker grows with each packet, so a swapped or repeated one does not
    // compare equal.
    for (std::size_t size : {20, 21, 35, 36, 100, 576, 1280, 1419, 1420}) out.push_back(ipv4Packet(size, marker++));
    return out;
}

void expectCarried(Tunnel& from, Tunnel& to, Pair& peers, std::uint8_t marker) {
    const auto packets = packetsOfManySizes(marker);
    // All packets are handed over before any datagram moves. Without a session they have to wait
    // for the handshake; with one they go out directly.
    for (auto& p : packets) from.send(p, t0);
    peers.pump(t0);
    // Comparing the whole list checks content, order and number together.
    EXPECT_EQ(to.takePackets(), packets);
}

TEST(TunnelExchange, PacketsSentBeforeTheHandshakeArriveInOrderAndBothWays) {
    for (bool aStarts : {true, false}) {
        SCOPED_TRACE(aStarts ? "a initiates" : "b initiates");
        Pair peers;
        Tunnel& first = aStarts ? peers.a : peers.b;
        Tunnel& second = aStarts ? peers.b : peers.a;
        expectCarried(first, second, peers, 1);
        // The way back uses the session just made, which is why each side must still count exactly
        // one handshake below. Markers 1 to 9 and 50 to 58 do not overlap, so the two directions
        // cannot be confused.
        expectCarried(second, first, peers, 50);
        EXPECT_EQ(peers.a.counters().handshakes, 1u);
        EXPECT_EQ(peers.b.counters().handshakes, 1u);
        EXPECT_GT(peers.a.counters().rxBytes, 0u);
        EXPECT_GT(peers.b.counters().txBytes, 0u);
    }
}

// Captures a datagram of an established exchange, changes it, and offers it to the receiver again.
struct Tampering {
    const char* name;
    int pick;  // index among the datagrams a sends: 0 initiation, 1 keepalive, 2 the data packet
    // Works on a copy, so the captured datagram itself stays as it was sent.
    std::function<void(Bytes&)> change;
    bool answered;  // whether b sends anything back or delivers a packet
};

TEST(TunnelExchange, TamperedAndReplayedDatagramsAreDropped) {
    // In a data message the receiver index starts at byte 4, the counter at 8 and the ciphertext
    // at 16, so byte 40 is encrypted content. Counter 9 has not been used, so it is no replay, but
    // it is part of the nonce and decryption fails. In the 148-byte initiation, mac1 starts at
    // byte 116. The last row is a control: an untouched new packet must get through.
    const Tampering cases[] = {
        {"replayed data", 2, [](Bytes&) {}, false},
        {"data with a bit flipped", 2, [](Bytes& d) { d[40] ^= 1; }, false},
        {"data cut short", 2, [](Bytes& d) { d.pop_back(); }, false},
        {"data for an unknown index", 2, [](Bytes& d) { d[4] ^= 0xff; }, false},
        {"data with a changed counter", 2, [](Bytes& d) { d[8] = 9; }, false},
        {"replayed initiation", 0, [](Bytes&) {}, false},
        {"initiation with a wrong mac1", 0, [](Bytes& d) { d[116] ^= 1; }, false},
        {"initiation with reserved bytes set", 0, [](Bytes& d) { d[1] = 1; }, false},
        {"initiation one byte longer", 0, [](Bytes& d) { d.push_back(0); }, false},
        {"fresh data copy as control", -1, [](Bytes&) {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair peers;
        std::vector<Bytes> sent;
        peers.a.connect(t0);
        auto init = peers.a.takeDatagrams();
        sent.push_back(init[0]);
        peers.b.receive(init[0], testing::kSourceA, t0);
        // The response completes the handshake for a, which at once queues a keepalive; that is
        // why two datagrams are collected after the send below.
        for (auto& d : peers.b.takeDatagrams()) peers.a.receive(d, testing::kSourceB, t0);
        peers.a.send(ipv4Packet(60, 7), t0);
        for (auto& d : peers.a.takeDatagrams()) {
            sent.push_back(d);
            peers.b.receive(d, testing::kSourceA, t0);
        }
        ASSERT_EQ(sent.size(), 3u);
        // The keepalive delivers no packet, so only one is expected. Both of b's queues are
        // emptied here; anything left would later be taken for an answer.
        ASSERT_EQ(peers.b.takePackets().size(), 1u);
        (void)peers.b.takeDatagrams();

        Bytes offered;
        // A negative pick makes a new datagram that b has not seen, under the next counter.
        if (c.pick < 0) {
            peers.a.send(ipv4Packet(60, 8), t0);
            offered = peers.a.takeDatagrams().at(0);
        } else {
            offered = sent[static_cast<std::size_t>(c.pick)];
        }
        c.change(offered);
        peers.b.receive(offered, testing::kSourceA, t0);
        // Silence means neither a datagram to send back nor a packet delivered; the control row
        // counts through its packet.
        const bool answered = !peers.b.takeDatagrams().empty() || !peers.b.takePackets().empty();
        EXPECT_EQ(answered, c.answered);
    }
}

TEST(TunnelExchange, UnderLoadTheResponderAsksForACookieFirst) {
    ProtocolTimers timers;
    Pair peers(timers);
    // Load is switched on by hand, so no flood is needed to reach the cookie path.
    peers.b.setUnderLoad(true);

    peers.a.connect(t0);
    peers.b.receive(peers.a.takeDatagrams().at(0), testing::kSourceA, t0);
    auto reply = peers.b.takeDatagrams();
    ASSERT_EQ(reply.size(), 1u);
    ASSERT_EQ(reply[0].size(), kCookieReplySize);
    // Message type 3 is a cookie reply; type 2, expected further down, is a handshake response.
    EXPECT_EQ(reply[0][0], 3);
    peers.a.receive(reply[0], testing::kSourceB, t0);
    // The cookie reply only gives a something to use in its next initiation; it sets up no
    // session.
    EXPECT_FALSE(peers.a.established(t0));

    // The retransmission carries mac2 under the cookie and is answered; from another address the
    // cookie is worth nothing.
    const Instant later = t0 + timers.rekeyTimeout;
    // Nothing is resent before the rekey timeout, so time is moved forward by exactly that much.
    peers.a.tick(later);
    auto retry = peers.a.takeDatagrams().at(0);
    // The cookie is bound to the sender's address, so the same bytes from the other address earn
    // just another cookie reply. Trying the wrong address first also shows that this does not
    // spoil the retry for the right one.
    peers.b.receive(retry, testing::kSourceB, later);
    EXPECT_EQ(peers.b.takeDatagrams().at(0)[0], 3);
    peers.b.receive(retry, testing::kSourceA, later);
    auto response = peers.b.takeDatagrams();
    ASSERT_EQ(response.size(), 1u);
    EXPECT_EQ(response[0][0], 2);
    peers.a.receive(response[0], testing::kSourceB, later);
    EXPECT_TRUE(peers.a.established(later));
}

TEST(TunnelExchange, FreshInitiationsAreTakenAtMostEveryTwentyMilliseconds) {
    using namespace std::chrono_literals;
    Pair peers;
    const struct {
        // The gap is measured from the last initiation taken, not the last one seen: 20 ms passes
        // although 19 ms was refused just before it, and 45 ms is 25 ms after that.
        Instant at;
        bool answered;
    } arrivals[] = {{t0, true}, {t0 + 10ms, false}, {t0 + 19ms, false}, {t0 + 20ms, true}, {t0 + 45ms, true}};
    for (const auto& arrival : arrivals) {
        SCOPED_TRACE(arrival.at.count());
        // A new sender with the same identity each time gives a fresh initiation with a later
        // system timestamp, so it is not refused as a replay. Only b lives through the whole loop,
        // and it holds the limit being tested.
        Tunnel sender(Pair::config(peers.keyA, publicKey(peers.keyB), {}), Environment::system());
        sender.connect(arrival.at);
        peers.b.receive(sender.takeDatagrams().at(0), testing::kSourceA, arrival.at);
        EXPECT_EQ(!peers.b.takeDatagrams().empty(), arrival.answered);
    }
}

TEST(TunnelExchange, AForeignPeerGetsNoAnswer) {
    Pair peers;
    // It knows b's real public key, so its mac1 is correct. What b does not know is the static key
    // inside, and that alone must lead to silence.
    TunnelConfig foreign = Pair::config(testing::filled(0x77), publicKey(peers.keyB), {});
    Tunnel intruder(foreign, Environment::system());
    intruder.connect(t0);
    peers.b.receive(intruder.takeDatagrams().at(0), testing::kSourceA, t0);
    EXPECT_TRUE(peers.b.takeDatagrams().empty());
}

}  // namespace
}  // namespace fernway::wireguard
