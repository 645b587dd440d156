// The four message layouts on the wire. Parsing only checks type, reserved bytes and size: every
// field is authenticated later by the handshake or the transport keys.
#pragma once

#include <optional>
#include <variant>

#include "wireguard/aead.h"
#include "wireguard/bytes.h"

namespace fernway::wireguard {

inline constexpr std::size_t kInitiationSize = 148;
inline constexpr std::size_t kResponseSize = 92;
inline constexpr std::size_t kCookieReplySize = 64;
inline constexpr std::size_t kTransportHeaderSize = 16;
inline constexpr std::size_t kMinTransportSize = kTransportHeaderSize + kTagSize;

struct Initiation {
    std::uint32_t sender = 0;
    Key ephemeral{};
    std::array<std::uint8_t, 32 + kTagSize> encryptedStatic{};
    std::array<std::uint8_t, 12 + kTagSize> encryptedTimestamp{};
    Mac mac1{};
    Mac mac2{};
};

struct Response {
    std::uint32_t sender = 0;
    std::uint32_t receiver = 0;
    Key ephemeral{};
    std::array<std::uint8_t, kTagSize> encryptedNothing{};
    Mac mac1{};
    Mac mac2{};
};

struct CookieReply {
    std::uint32_t receiver = 0;
    XNonce nonce{};
    std::array<std::uint8_t, 16 + kTagSize> encryptedCookie{};
};

struct Transport {
    std::uint32_t receiver = 0;
    std::uint64_t counter = 0;
    ByteView sealed;  // ciphertext and tag, inside the parsed datagram
};

using Message = std::variant<Initiation, Response, CookieReply, Transport>;

// Nothing for a datagram that is none of the four messages.
std::optional<Message> parseMessage(ByteView datagram);

Bytes serialize(const Initiation& m);
Bytes serialize(const Response& m);
Bytes serialize(const CookieReply& m);
// The 16-byte header; the sealed payload is appended by the caller.
Bytes transportHeader(std::uint32_t receiver, std::uint64_t counter);
// The same header written to the first kTransportHeaderSize bytes of `out`.
void putTransportHeader(std::uint8_t* out, std::uint32_t receiver, std::uint64_t counter);

// The bytes mac1 covers (everything before it) and those mac2 covers (everything before mac2).
inline ByteView beforeMac1(ByteView message) { return message.first(message.size() - 32); }
inline ByteView beforeMac2(ByteView message) { return message.first(message.size() - 16); }

}  // namespace fernway::wireguard
