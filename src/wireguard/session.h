// One set of transport keys from one handshake: counters, replay window, age, and the sealing and
// opening of transport messages with the plaintext padded to 16 bytes.
#pragma once

#include <optional>

#include "wireguard/handshake.h"
#include "wireguard/messages.h"
#include "wireguard/replay_window.h"
#include "wireguard/timers.h"

namespace fernway::wireguard {

inline constexpr std::size_t kPaddingMultiple = 16;

class Session {
public:
    Session(const SessionKeys& keys, Instant created);

    std::uint32_t localIndex() const { return keys.localIndex; }
    bool initiator() const { return keys.initiator; }
    Instant created() const { return createdAt; }
    std::uint64_t sendCounter() const { return nextCounter; }

    // Whether the keys may still send (age and count below the reject limits).
    bool canSend(Instant now, const ProtocolTimers& timers) const;
    // Writes the transport message carrying `packet` to `out` (its storage reused), sealed in
    // place; false, and `out` untouched, once the keys may not send.
    bool seal(ByteView packet, Instant now, const ProtocolTimers& timers, Bytes& out);
    // Writes the padded plaintext of `message` to `plain` (its storage reused) when it
    // authenticates, is not a replay and the keys are still valid for receiving; false otherwise.
    bool open(const Transport& message, Instant now, const ProtocolTimers& timers, Bytes& plain);

private:
    SessionKeys keys;
    Instant createdAt;
    std::uint64_t nextCounter = 0;
    ReplayWindow replay;
};

}  // namespace fernway::wireguard
