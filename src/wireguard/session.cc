#include "wireguard/session.h"

#include "wireguard/aead.h"

namespace fernway::wireguard {

Session::Session(const SessionKeys& sessionKeys, Instant created) : keys(sessionKeys), createdAt(created) {}

bool Session::canSend(Instant now, const ProtocolTimers& timers) const {
    return now - createdAt < timers.rejectAfterTime && nextCounter < timers.rejectAfterMessages;
}

std::optional<Bytes> Session::seal(ByteView packet, Instant now, const ProtocolTimers& timers) {
    if (!canSend(now, timers)) return std::nullopt;
    const std::uint64_t counter = nextCounter++;
    Bytes padded(packet.begin(), packet.end());
    padded.resize((packet.size() + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple);
    Bytes out = transportHeader(keys.remoteIndex, counter);
    wireguard::seal(keys.send, counter, padded, {}, out);
    return out;
}

std::optional<Bytes> Session::open(const Transport& message, Instant now, const ProtocolTimers& timers) {
    if (now - createdAt >= timers.rejectAfterTime || message.counter >= timers.rejectAfterMessages) return std::nullopt;
    Bytes plain;
    if (!wireguard::open(keys.receive, message.counter, message.sealed, {}, plain)) return std::nullopt;
    if (!replay.accept(message.counter)) return std::nullopt;
    return plain;
}

}  // namespace fernway::wireguard
