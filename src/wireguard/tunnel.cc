/*
 * Drives the WireGuard exchange with one peer purely from calls that carry the time, queueing
 * results in datagrams and packets for the caller to collect. Outgoing packets are sealed by
 * current, or wait in staged while initiate starts a handshake; incoming datagrams are parsed and
 * dispatched by type. A response fills current straight away, while an answered initiation fills
 * next, which becomes current only once a transport message opens under it. Sending and receiving
 * set deadlines that tick acts on, so retries and keepalives depend on tick being called
 * regularly.
 */
#include "wireguard/tunnel.h"

#include <variant>

#include "wireguard/ip_packet.h"
#include "wireguard/messages.h"

namespace fernway::wireguard {

// Members initialise in the order the header declares them, so handshake must stay ahead of
// checker, which is built from its local public key.
Tunnel::Tunnel(const TunnelConfig& tunnelConfig, Environment environment)
    : config(tunnelConfig),
      env(std::move(environment)),
      handshake(config.privateKey, config.peerPublic, config.presharedKey),
      signer(config.peerPublic, config.timers.cookieRefreshTime),
      checker(handshake.localPublic(), config.timers.cookieRefreshTime) {}

std::uint32_t Tunnel::newIndex() {
    std::array<std::uint8_t, 4> bytes{};
    env.random(bytes);
    return little32(bytes.data());
}

// The buffer may still have its old size and bytes; seal resizes it before writing.
Bytes Tunnel::spareBuffer() {
    if (spare.empty()) return {};
    Bytes buffer = std::move(spare.back());
    spare.pop_back();
    return buffer;
}

void Tunnel::giveBack(Bytes buffer) {
    if (spare.size() < kMaxSpareBuffers) spare.push_back(std::move(buffer));
}

// Takes back the caller's used buffers before swapping, so the emptied vectors go on to collect
// the next output.
void Tunnel::exchangeOutput(std::vector<Bytes>& outDatagrams, std::vector<Bytes>& outPackets) {
    for (auto* done : {&outDatagrams, &outPackets}) {
        for (Bytes& buffer : *done) giveBack(std::move(buffer));
        done->clear();
    }
    std::swap(datagrams, outDatagrams);
    std::swap(packets, outPackets);
}

// Every outgoing datagram passes through here, so handshake messages too postpone the persistent
// keepalive and cancel a pending keepalive answer.
void Tunnel::emit(Bytes datagram, Instant now) {
    datagrams.push_back(std::move(datagram));
    lastSent = now;
    keepaliveDue.reset();
}

void Tunnel::connect(Instant now) { initiate(now, false); }

void Tunnel::initiate(Instant now, bool retry) {
    if (!retry) {
        // One handshake in flight, and at most one new initiation per rekey timeout.
        if (awaitingResponse) return;
        if (lastInitiation && now - *lastInitiation < config.timers.rekeyTimeout) return;
        attemptStarted = now;
    }
    // A retry builds a whole new initiation with its own ephemeral key, timestamp and index, but
    // leaves attemptStarted alone, so the attempt limit runs from the first try.
    const Initiation m = handshake.createInitiation(env.ephemeralKey(), env.timestamp(), newIndex());
    Bytes bytes = serialize(m);
    signer.sign(bytes, now);
    emit(std::move(bytes), now);
    lastInitiation = now;
    awaitingResponse = true;
}

void Tunnel::send(ByteView packet, Instant now) {
    if (established(now)) {
        sendTransport(packet, now);
        return;
    }
    // With 128 packets waiting, the oldest gives way to the new one. Calling initiate for each
    // staged packet is harmless, as it returns while a response is awaited.
    if (staged.size() == kMaxStagedPackets) staged.pop_front();
    staged.emplace_back(packet.begin(), packet.end());
    initiate(now, false);
}

void Tunnel::sendTransport(ByteView packet, Instant now) {
    Bytes sealed = spareBuffer();
    if (!current->seal(packet, now, config.timers, sealed)) {
        giveBack(std::move(sealed));
        return;
    }
    totals.txBytes += sealed.size();
    emit(std::move(sealed), now);
    // Set by the first unanswered data packet and not moved by later ones: with the defaults, tick
    // starts a new handshake 10 + 5 = 15 s after it.
    if (!packet.empty() && !replyDue) replyDue = now + config.timers.keepaliveTimeout + config.timers.rekeyTimeout;
    // Only the initiator renews by age, which keeps both ends from starting handshakes together;
    // the message count applies to either side.
    const bool tooMany = current->sendCounter() >= config.timers.rekeyAfterMessages;
    const bool tooOld = current->initiator() && now - current->created() >= config.timers.rekeyAfterTime;
    if (tooMany || tooOld) initiate(now, false);
}

void Tunnel::flushStaged(Instant now) {
    while (!staged.empty() && established(now)) {
        // The packet is passed as a view into staged, so it can be popped only after sealing.
        sendTransport(staged.front(), now);
        staged.pop_front();
    }
}

// Under load a valid mac1 is not enough: without a valid mac2 the sender gets a cookie reply, and
// the false result stops the handler before any handshake work.
bool Tunnel::macsAccepted(ByteView datagram, std::uint32_t sender, ByteView source, Instant now) {
    if (!checker.mac1Valid(datagram)) return false;
    if (!underLoad) return true;
    Key secret{};
    env.random(secret);
    if (checker.mac2Valid(datagram, source, now, secret)) return true;
    XNonce nonce{};
    env.random(nonce);
    emit(serialize(checker.makeReply(datagram, sender, source, now, secret, nonce)), now);
    return false;
}

void Tunnel::receive(ByteView datagram, ByteView source, Instant now) {
    auto message = parseMessage(datagram);
    if (!message) return;
    std::visit(
        [&](const auto& m) {
            using T = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<T, Initiation>) {
                onInitiation(m, datagram, source, now);
            } else if constexpr (std::is_same_v<T, Response>) {
                onResponse(m, datagram, source, now);
            } else if constexpr (std::is_same_v<T, CookieReply>) {
                if (handshake.awaitingIndex() == m.receiver) signer.consumeCookieReply(m, now);
            } else {
                onTransport(m, datagram.size(), now);
            }
        },
        *message);
}

void Tunnel::onInitiation(const Initiation& m, ByteView datagram, ByteView source, Instant now) {
    if (!macsAccepted(datagram, m.sender, source, now)) return;
    const bool inTime = !lastInitiationTaken || now - *lastInitiationTaken >= kMinInitiationInterval;
    auto timestamp = handshake.consumeInitiation(m, greatestTimestamp, inTime);
    if (!timestamp) return;
    // Recorded only after the initiation was accepted, so a rejected one advances neither the
    // timestamp nor the interval.
    greatestTimestamp = timestamp;
    lastInitiationTaken = now;
    auto answer = handshake.createResponse(env.ephemeralKey(), newIndex());
    if (!answer) return;
    Bytes bytes = serialize(answer->first);
    signer.sign(bytes, now);
    emit(std::move(bytes), now);
    // The current session goes on sending until the peer shows that it holds these new keys.
    next.emplace(answer->second, now);
    awaitingResponse = false;
    ++totals.handshakes;
}

void Tunnel::onResponse(const Response& m, ByteView datagram, ByteView source, Instant now) {
    if (!macsAccepted(datagram, m.sender, source, now)) return;
    auto keys = handshake.consumeResponse(m);
    if (!keys) return;
    // The replaced session is kept so that packets still under way with its keys can be opened.
    previous = std::move(current);
    current.emplace(*keys, now);
    next.reset();
    awaitingResponse = false;
    replyDue.reset();
    ++totals.handshakes;
    // The responder may only send once our first packet confirms the keys: send one at once.
    if (staged.empty()) {
        sendTransport({}, now);
    } else {
        flushStaged(now);
    }
}

void Tunnel::onTransport(const Transport& m, std::size_t size, Instant now) {
    // Points to the slot rather than the session, so that the step below can tell next from the
    // other two.
    std::optional<Session>* owner = nullptr;
    for (auto* candidate : {&current, &next, &previous}) {
        if (*candidate && (*candidate)->localIndex() == m.receiver) owner = candidate;
    }
    if (!owner) return;
    Bytes plain = spareBuffer();
    if (!(*owner)->open(m, now, config.timers, plain)) {
        giveBack(std::move(plain));
        return;
    }
    // A message that opened under next proves the peer has those keys. Moving from an optional
    // leaves it engaged, hence the explicit reset.
    if (owner == &next) {
        previous = std::move(current);
        current = std::move(next);
        next.reset();
    }
    totals.rxBytes += size;
    replyDue.reset();
    // An empty plaintext is a keepalive: nothing to deliver and nothing to answer.
    if (!plain.empty() && !keepaliveDue) keepaliveDue = now + config.timers.keepaliveTimeout;
    // Removes the padding: a 1001-byte packet arrives as 1008 bytes and is cut back to its IP
    // length. A packet refused for its source has still been counted and still gets a keepalive.
    if (auto length = ipPacketLength(plain); length && sourceAllowed(config.allowedIPs, plain)) {
        plain.resize(*length);
        packets.push_back(std::move(plain));
    } else {
        giveBack(std::move(plain));
    }
    flushStaged(now);
    // An initiator renews keys the responder is about to refuse before they expire under it.
    const auto& timers = config.timers;
    // With the defaults this begins at 180 - 10 - 5 = 165 s of age.
    if (current && current->initiator() &&
        now - current->created() >= timers.rejectAfterTime - timers.keepaliveTimeout - timers.rekeyTimeout)
        initiate(now, false);
}

void Tunnel::tick(Instant now) {
    const auto& timers = config.timers;
    // awaitingResponse is only set together with lastInitiation, so the dereference holds. By
    // default a retry follows after 5 s, and from 90 s on the attempt ends and the waiting packets
    // are dropped.
    if (awaitingResponse && now - *lastInitiation >= timers.rekeyTimeout) {
        if (now - attemptStarted >= timers.rekeyAttemptTime) {
            awaitingResponse = false;
            staged.clear();
        } else {
            initiate(now, true);
        }
    }
    if (keepaliveDue && now >= *keepaliveDue) {
        keepaliveDue.reset();
        if (established(now)) sendTransport({}, now);
    }
    if (replyDue && now >= *replyDue) {
        replyDue.reset();
        initiate(now, false);
    }
    // Without a usable session, send stages the empty packet and starts a handshake instead.
    if (config.persistentKeepalive && (!lastSent || now - *lastSent >= *config.persistentKeepalive)) send({}, now);
    // Keys unused for three reject periods are erased, and with them the ability to read old traffic.
    if (current && now - current->created() >= 3 * timers.rejectAfterTime) {
        current.reset();
        previous.reset();
        next.reset();
    }
}

}  // namespace fernway::wireguard
