/*
 * Seals and opens transport messages under one handshake's keys, refusing both once the keys reach
 * their age or message limit.
 */
#include "wireguard/session.h"

#include <algorithm>

#include "wireguard/aead.h"

namespace fernway::wireguard {

Session::Session(const SessionKeys& sessionKeys, Instant created) : keys(sessionKeys), createdAt(created) {}

bool Session::canSend(Instant now, const ProtocolTimers& timers) const {
    return now - createdAt < timers.rejectAfterTime && nextCounter < timers.rejectAfterMessages;
}

bool Session::seal(ByteView packet, Instant now, const ProtocolTimers& timers, Bytes& out) {
    if (!canSend(now, timers)) return false;
    // The counter serves as the nonce, so it advances on each seal and no value is used twice
    // under these keys.
    const std::uint64_t counter = nextCounter++;
    // Rounds up to 16: a 20-byte packet becomes 32, while an empty one stays 0 and leaves just
    // header and tag.
    const std::size_t padded = (packet.size() + kPaddingMultiple - 1) / kPaddingMultiple * kPaddingMultiple;
    out.resize(kTransportHeaderSize + padded + kTagSize);
    putTransportHeader(out.data(), keys.remoteIndex, counter);
    std::uint8_t* const body = out.data() + kTransportHeaderSize;
    std::copy(packet.begin(), packet.end(), body);
    std::fill(body + packet.size(), body + padded, std::uint8_t{0});
    sealTo(keys.send, counter, {body, padded}, {}, body);
    return true;
}

bool Session::open(const Transport& message, Instant now, const ProtocolTimers& timers, Bytes& plain) {
    if (now - createdAt >= timers.rejectAfterTime || message.counter >= timers.rejectAfterMessages) return false;
    if (!wireguard::open(keys.receive, message.counter, message.sealed, {}, plain)) return false;
    // The window moves only after authentication, so a replay returns false with plain already
    // overwritten.
    return replay.accept(message.counter);
}

}  // namespace fernway::wireguard
