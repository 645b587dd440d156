// The Noise IKpsk2 handshake between this side's static key and one peer's, both roles. The
// caller supplies ephemeral keys, timestamps and indices, so the bytes are reproducible; mac1 and
// mac2 are left zero here and filled by the MAC signer.
#pragma once

#include <optional>

#include "wireguard/bytes.h"
#include "wireguard/messages.h"

namespace fernway::wireguard {

inline constexpr char kConstruction[] = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
inline constexpr char kIdentifier[] = "WireGuard v1 zx2c4 Jason@zx2c4.com";

// The chaining key and hash every handshake starts from.
struct HandshakeStart {
    Hash chainingKey;
    Hash hash;
};
const HandshakeStart& handshakeStart();

// The transport keys one completed handshake yields.
struct SessionKeys {
    Key send{};
    Key receive{};
    std::uint32_t localIndex = 0;
    std::uint32_t remoteIndex = 0;
    bool initiator = false;
};

class Handshake {
public:
    Handshake(const Key& localPrivate, const Key& peerPublic, const Key& presharedKey);

    // Initiator: the initiation to send; a response is then awaited.
    Initiation createInitiation(const Key& ephemeralPrivate, const Timestamp& timestamp, std::uint32_t senderIndex);
    // Initiator: the keys when `response` answers the initiation we sent.
    std::optional<SessionKeys> consumeResponse(const Response& response);

    // Responder: the initiator's timestamp when `initiation` is from our peer, decrypts, is newer
    // than `newerThan` (the greatest timestamp taken before: older ones are replays) and `inTime`
    // (not too soon after the last one taken). A refused initiation leaves the handshake as it was.
    std::optional<Timestamp> consumeInitiation(const Initiation& initiation, const std::optional<Timestamp>& newerThan,
                                               bool inTime);
    // Responder: the response to the initiation just consumed, and the keys it makes.
    std::optional<std::pair<Response, SessionKeys>> createResponse(const Key& ephemeralPrivate,
                                                                   std::uint32_t senderIndex);

    const Key& localPublic() const { return ownPublic; }
    const Key& peerPublic() const { return remoteStatic; }
    // The index our last handshake message announced, while an answer to it is awaited.
    std::optional<std::uint32_t> awaitingIndex() const;

private:
    enum class State : std::uint8_t { idle, initiationSent, initiationConsumed };

    void mixHash(ByteView data);
    void mixKey(ByteView data);
    SessionKeys finish(bool initiator);

    Key ownPrivate;
    Key ownPublic;
    Key remoteStatic;
    Key psk;
    std::optional<Key> staticShared;  // DH of the two static keys, fixed per peer
    State state = State::idle;
    Hash chainingKey{};
    Hash hashValue{};
    Key localEphemeral{};
    Key remoteEphemeral{};
    std::uint32_t localIndex = 0;
    std::uint32_t remoteIndex = 0;
};

}  // namespace fernway::wireguard
