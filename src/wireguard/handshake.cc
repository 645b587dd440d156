/*
 * Runs both roles of the handshake over one running pair of values, a chaining key that collects
 * secrets and a hash that collects the transcript. An initiator calls createInitiation and then
 * consumeResponse; a responder calls consumeInitiation and then createResponse. Both paths end in
 * finish, which splits the chaining key into two transport keys and returns to idle. The two sides
 * must mix the same values in the same order, or the next sealed field fails to open. One object
 * holds one handshake at a time, so starting or accepting another replaces the one in progress.
 */
#include "wireguard/handshake.h"

#include <algorithm>
#include <cstring>

#include "wireguard/aead.h"
#include "wireguard/hash.h"
#include "wireguard/keys.h"

namespace fernway::wireguard {
namespace {

// The terminating zero is left out of the view, so only the characters themselves are hashed.
ByteView text(const char* s) { return {reinterpret_cast<const std::uint8_t*>(s), std::strlen(s)}; }

// Each derived key seals a single field, so the counter can stay 0. The size is checked before the
// copy, and `out` is untouched unless the field authenticates and has exactly N bytes.
template <std::size_t N>
bool openInto(const Key& key, ByteView sealed, ByteView aad, std::array<std::uint8_t, N>& out) {
    Bytes plain;
    if (!open(key, 0, sealed, aad, plain) || plain.size() != N) return false;
    std::copy(plain.begin(), plain.end(), out.begin());
    return true;
}

// N has to be the plaintext size plus the 16-byte tag, such as 48 for a 32-byte static key,
// because the copy takes everything seal produced.
template <std::size_t N>
void sealInto(const Key& key, ByteView plaintext, ByteView aad, std::array<std::uint8_t, N>& out) {
    Bytes sealed;
    seal(key, 0, plaintext, aad, sealed);
    std::copy(sealed.begin(), sealed.end(), out.begin());
}

}  // namespace

const HandshakeStart& handshakeStart() {
    // Computed on first use and then shared, since it depends on nothing but the two protocol
    // strings.
    static const HandshakeStart start = [] {
        const Hash chainingKey = hash({text(kConstruction)});
        return HandshakeStart{chainingKey, hash({chainingKey, text(kIdentifier)})};
    }();
    return start;
}

Handshake::Handshake(const Key& localPrivate, const Key& peerPublic, const Key& presharedKey)
    : ownPrivate(localPrivate),
      ownPublic(publicKey(localPrivate)),
      remoteStatic(peerPublic),
      psk(presharedKey),
      staticShared(dh(localPrivate, peerPublic)) {}

std::optional<std::uint32_t> Handshake::awaitingIndex() const {
    if (state == State::idle) return std::nullopt;
    return localIndex;
}

// Each step hashes the previous value with the new data, so the result depends on the order as
// well as the content.
void Handshake::mixHash(ByteView data) { hashValue = hash({hashValue, data}); }

void Handshake::mixKey(ByteView data) { chainingKey = kdf<1>(chainingKey, data)[0]; }

Initiation Handshake::createInitiation(const Key& ephemeralPrivate, const Timestamp& timestamp,
                                       std::uint32_t senderIndex) {
    chainingKey = handshakeStart().chainingKey;
    hashValue = handshakeStart().hash;
    // The responder's static key enters the hash without being sent. The responder puts in its own
    // public key at this point, so an initiation made for another key fails to open there.
    mixHash(remoteStatic);
    localEphemeral = ephemeralPrivate;
    localIndex = senderIndex;

    Initiation m;
    m.sender = senderIndex;
    m.ephemeral = publicKey(ephemeralPrivate);
    mixKey(m.ephemeral);
    mixHash(m.ephemeral);
    // A peer key of low order gives no shared secret: the message is still sent, and the peer
    // cannot answer it, as with any unreachable peer.
    const Key ephemeralShared = dh(ephemeralPrivate, remoteStatic).value_or(Key{});
    // The first output carries the chain on and the second seals one field. The hash so far goes
    // in as associated data, which ties the field to everything before it.
    auto [ck1, key1] = kdf<2>(chainingKey, ephemeralShared);
    chainingKey = ck1;
    sealInto(key1, ownPublic, hashValue, m.encryptedStatic);
    mixHash(m.encryptedStatic);
    // This key depends on both static keys, so a timestamp that opens proves the sender holds the
    // private half of the static key it named.
    auto [ck2, key2] = kdf<2>(chainingKey, staticShared.value_or(Key{}));
    chainingKey = ck2;
    sealInto(key2, timestamp, hashValue, m.encryptedTimestamp);
    mixHash(m.encryptedTimestamp);
    state = State::initiationSent;
    return m;
}

std::optional<SessionKeys> Handshake::consumeResponse(const Response& response) {
    // Once finish has set the state to idle, a duplicate of an accepted response stops here.
    if (state != State::initiationSent || response.receiver != localIndex) return std::nullopt;
    const auto ephemeralShared = dh(localEphemeral, response.ephemeral);
    const auto staticEphemeral = dh(ownPrivate, response.ephemeral);
    if (!ephemeralShared || !staticEphemeral) return std::nullopt;

    // Work on copies: a forged response must leave the handshake waiting for the real one.
    const Hash savedKey = chainingKey;
    const Hash savedHash = hashValue;
    mixKey(response.ephemeral);
    mixHash(response.ephemeral);
    mixKey(*ephemeralShared);
    mixKey(*staticEphemeral);
    // The preshared key enters last and gives three outputs: the next chaining key, a value for
    // the hash, and the key for the empty field.
    auto [ck, tau, key] = kdf<3>(chainingKey, psk);
    chainingKey = ck;
    mixHash(tau);
    // The sealed field has no content, only a tag. Opening it confirms that the peer derived the
    // same chain, preshared key included.
    std::array<std::uint8_t, 0> nothing{};
    if (!openInto(key, response.encryptedNothing, hashValue, nothing)) {
        chainingKey = savedKey;
        hashValue = savedHash;
        return std::nullopt;
    }
    mixHash(response.encryptedNothing);
    remoteIndex = response.sender;
    return finish(true);
}

std::optional<Timestamp> Handshake::consumeInitiation(const Initiation& initiation,
                                                      const std::optional<Timestamp>& newerThan, bool inTime) {
    const auto ephemeralShared = dh(ownPrivate, initiation.ephemeral);
    if (!ephemeralShared || !staticShared) return std::nullopt;
    // The chain is built in locals and stored only after the last check, so a refusal has nothing
    // to restore.
    Hash ck = handshakeStart().chainingKey;
    Hash h = hash({handshakeStart().hash, ownPublic});
    ck = kdf<1>(ck, initiation.ephemeral)[0];
    h = hash({h, initiation.ephemeral});
    auto [ck1, key1] = kdf<2>(ck, *ephemeralShared);
    Key initiatorStatic{};
    // The static key becomes readable only after this first opening, so the test for the right
    // peer cannot come earlier.
    if (!openInto(key1, initiation.encryptedStatic, h, initiatorStatic) || initiatorStatic != remoteStatic)
        return std::nullopt;
    h = hash({h, initiation.encryptedStatic});
    auto [ck2, key2] = kdf<2>(ck1, *staticShared);
    Timestamp timestamp{};
    // TAI64N is big-endian, so byte order is time order.
    if (!openInto(key2, initiation.encryptedTimestamp, h, timestamp) || (newerThan && timestamp <= *newerThan) ||
        !inTime)
        return std::nullopt;
    h = hash({h, initiation.encryptedTimestamp});

    // From here the responder's role replaces an initiation of ours that was still waiting: a late
    // response to it is refused by the state check in consumeResponse.
    chainingKey = ck2;
    hashValue = h;
    remoteEphemeral = initiation.ephemeral;
    remoteIndex = initiation.sender;
    state = State::initiationConsumed;
    return timestamp;
}

std::optional<std::pair<Response, SessionKeys>> Handshake::createResponse(const Key& ephemeralPrivate,
                                                                          std::uint32_t senderIndex) {
    if (state != State::initiationConsumed) return std::nullopt;
    // The same two secrets as in consumeResponse, reached from the other side: there the initiator
    // pairs its own private keys with this ephemeral's public half.
    const auto ephemeralShared = dh(ephemeralPrivate, remoteEphemeral);
    const auto ephemeralStatic = dh(ephemeralPrivate, remoteStatic);
    if (!ephemeralShared || !ephemeralStatic) return std::nullopt;
    localIndex = senderIndex;

    Response m;
    m.sender = senderIndex;
    m.receiver = remoteIndex;
    m.ephemeral = publicKey(ephemeralPrivate);
    mixKey(m.ephemeral);
    mixHash(m.ephemeral);
    mixKey(*ephemeralShared);
    mixKey(*ephemeralStatic);
    auto [ck, tau, key] = kdf<3>(chainingKey, psk);
    chainingKey = ck;
    mixHash(tau);
    sealInto(key, ByteView{}, hashValue, m.encryptedNothing);
    mixHash(m.encryptedNothing);
    return std::pair{m, finish(false)};
}

SessionKeys Handshake::finish(bool initiator) {
    // Both sides derive the same two keys in the same order. The initiator sends with the first
    // and the responder receives with it, so the roles swap the assignment.
    auto [first, second] = kdf<2>(chainingKey, ByteView{});
    SessionKeys keys;
    keys.send = initiator ? first : second;
    keys.receive = initiator ? second : first;
    keys.localIndex = localIndex;
    keys.remoteIndex = remoteIndex;
    keys.initiator = initiator;
    // The secrets of this handshake are not needed again.
    chainingKey = {};
    hashValue = {};
    localEphemeral = {};
    state = State::idle;
    return keys;
}

}  // namespace fernway::wireguard
