// Key rotation, expiry and keepalives against an injected clock. Every case starts from the same
// state: a initiated at t0, confirmed with a keepalive, and sent b one data packet.
#include <functional>

#include <gtest/gtest.h>

#include "peers.h"

namespace fernway::wireguard {
namespace {

using namespace std::chrono_literals;
using testing::ipv4Packet;
using testing::Pair;

// Zero, so the absolute times in the table are also the ages of the session that the setup makes
// at t0.
constexpr Instant t0{};

// Lets one short burst cross both limits: five messages bring on a rekey and eight exhaust the
// key. The other cases stay below five messages a side, so only time drives them.
ProtocolTimers shortLimits() {
    ProtocolTimers timers;  // times as the protocol has them, message limits tiny
    timers.rekeyAfterMessages = 5;
    timers.rejectAfterMessages = 8;
    return timers;
}

// The first byte of a datagram is its message type: 1 for an initiation, 4 for transport data. A
// keepalive is transport data with nothing in it, so it also shows as 4.
std::vector<int> types(const std::vector<Bytes>& datagrams) {
    std::vector<int> out;
    for (auto& d : datagrams) out.push_back(d[0]);
    return out;
}

struct TimerCase {
    const char* name;
    // Acts on the pair and returns the side whose output is checked.
    std::function<Tunnel&(Pair&)> act;
    std::vector<int> sent;  // message types that side sends, in order
    std::size_t delivered;  // packets it hands to the interface
    bool established;       // whether it can still send afterwards, at the time acted
    // Passed only to established(). It may differ slightly from the time `act` used, as with a
    // tick at 9.999 s and a check at 9 s, since both lie far from the 180 s limit.
    Instant at;
};

Tunnel& sendFrom(Tunnel& side, Instant at, int count) {
    for (int i = 0; i < count; ++i) side.send(ipv4Packet(40, static_cast<std::uint8_t>(i)), at);
    return side;
}

// b's packet, sealed at `at`, reaches a at the same time.
Tunnel& bAnswers(Pair& p, Instant at) {
    // A data packet rather than a keepalive, so a also has one packet to deliver. b is the
    // responder and does not rekey on time, so even at 165 s it emits only this message.
    p.b.send(ipv4Packet(40, 1), at);
    for (auto& d : p.b.takeDatagrams()) p.a.receive(d, testing::kSourceB, at);
    return p.a;
}

TEST(TunnelTimers, RotationExpiryAndKeepalives) {
    // The lambdas spell out Tunnel& because a deduced return type would be a plain Tunnel, not a
    // reference to the side inside the pair.
    const TimerCase cases[] = {
        {"initiator sends before rekey-after-time",
         [](Pair& p) -> Tunnel& { return sendFrom(p.a, 119s + 999ms, 1); },
         {4},
         0,
         true,
         119s + 999ms},
        {"initiator sends at rekey-after-time",
         [](Pair& p) -> Tunnel& { return sendFrom(p.a, 120s, 1); },
         {4, 1},
         0,
         true,
         120s},
        {"responder does not rekey on time",
         [](Pair& p) -> Tunnel& { return sendFrom(p.b, 120s, 1); },
         {4},
         0,
         true,
         120s},
        {"initiator at reject-after-time keeps the packet and shakes hands",
         [](Pair& p) -> Tunnel& { return sendFrom(p.a, 180s, 1); },
         {1},
         0,
         false,
         180s},
        {"responder at reject-after-time too",
         [](Pair& p) -> Tunnel& { return sendFrom(p.b, 180s, 1); },
         {1},
         0,
         false,
         180s},
        {"rekey after messages, then reject after messages",
         [](Pair& p) -> Tunnel& { return sendFrom(p.b, 1s, 9); },
         {4, 4, 4, 4, 4, 1, 4, 4, 4},
         0,
         false,
         1s},
        {"no keepalive before keepalive-timeout",
         [](Pair& p) -> Tunnel& {
             // b received data at t0 and has sent nothing since, so its keepalive falls due at 10
             // s, one millisecond after this tick.
             p.b.tick(9s + 999ms);
             return p.b;
         },
         {},
         0,
         true,
         9s},
        {"keepalive when data went unanswered for keepalive-timeout",
         [](Pair& p) -> Tunnel& {
             p.b.tick(10s);
             return p.b;
         },
         {4},
         0,
         true,
         10s},
        {"no new handshake before keepalive plus rekey timeout",
         [](Pair& p) -> Tunnel& {
             // a's data from t0 is still unanswered. It waits the 10 s keepalive timeout plus the
             // 5 s rekey timeout, so 15 s is the first moment it shakes hands again.
             p.a.tick(14s + 999ms);
             return p.a;
         },
         {},
         0,
         true,
         14s},
        {"new handshake when data heard nothing back",
         [](Pair& p) -> Tunnel& {
             p.a.tick(15s);
             return p.a;
         },
         {1},
         0,
         true,
         15s},
        {"an answer in time stops the new handshake",
         [](Pair& p) -> Tunnel& {
             // Any later than 15 s and a would already have begun a handshake; heard at 14 s, the
             // answer clears that wait and the tick stays silent.
             bAnswers(p, 14s);
             p.a.tick(15s);
             return p.a;
         },
         {},
         1,
         true,
         15s},
        {"initiator renews keys its peer will soon refuse",
         [](Pair& p) -> Tunnel& { return bAnswers(p, 165s); },
         {1},
         1,
         true,
         165s},
        {"but not earlier", [](Pair& p) -> Tunnel& { return bAnswers(p, 164s + 999ms); }, {}, 1, true, 164s},
        {"packets under expired keys are dropped",
         [](Pair& p) -> Tunnel& {
             // Sealed while the session is 179 s old, which b still allows, but opened at 180 s,
             // when a must refuse it by its own clock.
             p.b.send(ipv4Packet(40, 1), 179s);
             for (auto& d : p.b.takeDatagrams()) p.a.receive(d, testing::kSourceB, 180s);
             return p.a;
         },
         {},
         0,
         false,
         180s},
        {"keys are erased after three reject periods",
         [](Pair& p) -> Tunnel& {
             // Three times the 180 s reject time.
             p.b.tick(540s);
             return p.b;
         },
         {},
         0,
         false,
         540s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair peers(shortLimits());
        // With no session yet, the packet waits in a and starts the handshake; pump then carries
        // the exchange until both outgoing queues are empty.
        peers.a.send(ipv4Packet(40, 0), t0);
        peers.pump(t0);
        // Taking the packet here also empties b's queue, so the count checked below covers only
        // what `act` caused.
        ASSERT_EQ(peers.b.takePackets().size(), 1u);

        Tunnel& side = c.act(peers);
        EXPECT_EQ(types(side.takeDatagrams()), c.sent);
        EXPECT_EQ(side.takePackets().size(), c.delivered);
        EXPECT_EQ(side.established(c.at), c.established);
    }
}

TEST(TunnelTimers, InitiationIsRetriedEveryRekeyTimeoutUntilTheAttemptTimeRunsOut) {
    ProtocolTimers timers;
    Pair peers(timers);
    peers.a.send(ipv4Packet(40, 0), t0);
    // Datagrams are counted and thrown away, so b never answers and a has to keep retrying.
    int initiations = static_cast<int>(peers.a.takeDatagrams().size());
    // One-second steps land on every multiple of the 5 s rekey timeout, and running on to 120 s
    // shows that nothing follows once a has given up.
    for (Instant now = t0 + 1s; now <= t0 + 120s; now += 1s) {
        peers.a.tick(now);
        initiations += static_cast<int>(peers.a.takeDatagrams().size());
    }
    // At 0, 5, ..., 85 s; at 90 s it gives up, and the staged packet is dropped with it.
    EXPECT_EQ(initiations, 18);
    // connect starts a handshake without a packet to send, so b receiving nothing proves that the
    // old staged packet was not kept.
    peers.a.connect(t0 + 121s);
    peers.pump(t0 + 121s);
    EXPECT_TRUE(peers.a.established(t0 + 121s));
    EXPECT_TRUE(peers.b.takePackets().empty());
}

// Only a has the persistent keepalive set, and the messages are carried by hand so each step can
// be checked.
TEST(TunnelTimers, PersistentKeepaliveRunsWithoutTraffic) {
    TunnelConfig config = Pair::config(testing::filled(0x11), publicKey(testing::filled(0x22)), {});
    config.persistentKeepalive = 25s;
    Tunnel a(config, Environment::system());
    Tunnel b(Pair::config(testing::filled(0x22), publicKey(testing::filled(0x11)), {}), Environment::system());

    // Without a session the keepalive starts the handshake; the confirming keepalive follows.
    a.tick(t0);
    // at(0) throws if a sent nothing, which fails the test instead of reading past an empty list.
    b.receive(a.takeDatagrams().at(0), testing::kSourceA, t0);
    a.receive(b.takeDatagrams().at(0), testing::kSourceB, t0);
    EXPECT_EQ(types(a.takeDatagrams()), std::vector<int>{4});
    // The confirming keepalive at t0 restarted the 25 s interval, so 24 s is still quiet and the
    // next one is due at 25 s.
    a.tick(t0 + 24s);
    EXPECT_TRUE(a.takeDatagrams().empty());
    a.tick(t0 + 25s);
    EXPECT_EQ(types(a.takeDatagrams()), std::vector<int>{4});
}

}  // namespace
}  // namespace fernway::wireguard
