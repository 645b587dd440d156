// What the server reads of a client's first flight before it decides who answers it: the
// ClientHello in the first TLS record, with the values the key proof needs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace fernway::server {

// A TLS record header and the largest record a client may send.
inline constexpr std::size_t kRecordHeaderSize = 5;
inline constexpr std::size_t kMaxRecordBody = 1 << 14;

struct ClientHelloView {
    std::span<const std::uint8_t> message;  // the whole handshake message, header included
    std::array<std::uint8_t, 32> random{};
    std::span<const std::uint8_t> sessionId;
    std::string serverName;                   // empty when none was sent
    std::span<const std::uint8_t> x25519Key;  // the X25519 share, or the X25519 part of a hybrid one
    bool offersTls13 = false;
};

// How many bytes of `flight` make the first record, once its header is in; 0 before.
std::size_t firstRecordSize(std::span<const std::uint8_t> flight);

// The ClientHello of the first record of `flight`, which must be whole (firstRecordSize bytes).
// Fails for anything else: another record type, a hello split over records, a malformed one.
base::Result<ClientHelloView> parseClientHello(std::span<const std::uint8_t> flight);

}  // namespace fernway::server
