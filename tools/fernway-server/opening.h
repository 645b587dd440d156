// The first bytes of a tunnel connection after TLS: a VLESS request header, or a ZAduza packet
// that stands in for one.
//
// Telling them apart never guesses. A VLESS opening is taken only when its first byte is
// version 0 and the next 16 bytes are a known user's identifier. Anything else is read as a
// ZAduza packet, and it counts only once its tag verifies under the key of a known user. A
// ZAduza packet is taken for VLESS only if its random salt happens to be 0 followed by a known
// identifier (a chance of 2^-136 per user), and a VLESS header can pass as ZAduza only by
// forging an AES-GCM tag. Both forms then share the rest of the connection.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "crypto/uuid.h"
#include "replay_cache.h"
#include "vless/request_parser.h"
#include "zaduza/packet.h"

namespace fernway::server {

// How far a ZAduza packet's timestamp may lie from the server's clock, either way: room for
// clocks a little apart and a slow handshake, and the span over which salts are remembered.
inline constexpr std::chrono::seconds kTimestampWindow{120};

inline constexpr std::size_t kMaxOpeningSize = std::max(vless::kMaxRequestHeaderSize, zaduza::kMaxPacketSize);

// Reads an opening from the start of `bytes` for one of `users`, with `now` in seconds since
// 1970 and `replays` holding the salts already used. A ZAduza packet comes back as the VLESS
// request it stands for: its user, command, destination and port. Returns nothing while the
// opening is still incomplete, and an error for bytes that cannot be one.
base::Result<std::optional<vless::ParsedRequest>> parseOpening(std::span<const std::uint8_t> bytes,
                                                               const std::vector<crypto::UUID>& users,
                                                               ReplayCache& replays, std::int64_t now);

// The same with the server's clock and its one replay cache, shared by all its connections.
base::Result<std::optional<vless::ParsedRequest>> parseOpening(std::span<const std::uint8_t> bytes,
                                                               const std::vector<crypto::UUID>& users);

}  // namespace fernway::server
