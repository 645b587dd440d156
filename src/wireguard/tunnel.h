// The sans-I/O engine of one tunnel between this side and one peer. Feed it the IP packets to send,
// the datagrams that arrived and the passing of time; take the datagrams to send to the peer and
// the IP packets to hand to the interface. It owns no socket and no clock. Either side may start
// the handshake; the keys rotate and the timers run as the protocol prescribes.
#pragma once

#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "wireguard/allowed_ip.h"
#include "wireguard/cookie.h"
#include "wireguard/environment.h"
#include "wireguard/handshake.h"
#include "wireguard/session.h"
#include "wireguard/timers.h"

namespace fernway::wireguard {

// Packets waiting for a session beyond this many push out the oldest.
inline constexpr std::size_t kMaxStagedPackets = 128;
// Buffers given back beyond this many are freed rather than kept for reuse.
inline constexpr std::size_t kMaxSpareBuffers = 256;
// A peer's initiations are taken at most this often; a flood of fresh ones costs one answer each.
inline constexpr Duration kMinInitiationInterval = std::chrono::milliseconds(20);

struct TunnelConfig {
    Key privateKey{};
    Key peerPublic{};
    Key presharedKey{};
    // Sources the peer may send from; packets from elsewhere are dropped (none: nothing is taken).
    std::vector<AllowedIP> allowedIPs;
    std::optional<Duration> persistentKeepalive;
    ProtocolTimers timers;
};

struct TunnelCounters {
    std::uint64_t rxBytes = 0;  // datagrams that authenticated
    std::uint64_t txBytes = 0;  // transport datagrams sent
    std::uint64_t handshakes = 0;
};

class Tunnel {
public:
    Tunnel(const TunnelConfig& config, Environment environment);

    // An IP packet from the interface: sealed at once, or kept until a handshake completes.
    void send(ByteView packet, Instant now);
    // A datagram from the network; `source` is the sender's address as bytes (IP, then port),
    // which the cookies bind to.
    void receive(ByteView datagram, ByteView source, Instant now);
    // Runs the timers that are due.
    void tick(Instant now);
    // Starts a handshake now, as the initiator.
    void connect(Instant now);
    // Under load, handshake messages without a valid mac2 get a cookie reply instead of an answer.
    void setUnderLoad(bool on) { underLoad = on; }

    std::vector<Bytes> takeDatagrams() { return std::exchange(datagrams, {}); }
    std::vector<Bytes> takePackets() { return std::exchange(packets, {}); }
    // Hands over the datagrams and packets waiting, in exchange for the ones of the previous call,
    // already sent and written: their storage holds the next ones, so a steady stream costs no
    // allocation.
    void exchangeOutput(std::vector<Bytes>& outDatagrams, std::vector<Bytes>& outPackets);
    const TunnelCounters& counters() const { return totals; }
    // Whether a session can carry packets now.
    bool established(Instant now) const { return current && current->canSend(now, config.timers); }

private:
    void initiate(Instant now, bool retry);
    void emit(Bytes datagram, Instant now);
    void sendTransport(ByteView packet, Instant now);
    void flushStaged(Instant now);
    bool macsAccepted(ByteView datagram, std::uint32_t sender, ByteView source, Instant now);
    void onInitiation(const Initiation& m, ByteView datagram, ByteView source, Instant now);
    void onResponse(const Response& m, ByteView datagram, ByteView source, Instant now);
    void onTransport(const Transport& m, std::size_t size, Instant now);
    std::uint32_t newIndex();
    Bytes spareBuffer();
    void giveBack(Bytes buffer);

    TunnelConfig config;
    Environment env;
    Handshake handshake;
    MacSigner signer;
    MacChecker checker;
    bool underLoad = false;

    std::optional<Session> current;
    std::optional<Session> previous;
    std::optional<Session> next;  // responder's keys until the initiator's first packet confirms them
    std::deque<Bytes> staged;
    std::optional<Timestamp> greatestTimestamp;
    std::optional<Instant> lastInitiationTaken;

    bool awaitingResponse = false;
    Instant attemptStarted{};
    std::optional<Instant> lastInitiation;
    std::optional<Instant> lastSent;
    std::optional<Instant> keepaliveDue;  // we received data and have not answered
    std::optional<Instant> replyDue;      // we sent data and have heard nothing

    std::vector<Bytes> datagrams;
    std::vector<Bytes> packets;
    std::vector<Bytes> spare;  // storage of output already handed over, for the next datagrams
    TunnelCounters totals;
};

}  // namespace fernway::wireguard
