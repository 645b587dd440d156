// How a server tells a framed opening from a plain one, from the first bytes alone, for both
// kinds of opening: a VLESS request (version byte 0, then a user's 16-byte id) and a sealed
// packet that stands in for one (ZAduza: a random salt, a length, AES-GCM under a user's key).
//
// A framed stream starts with its first frame's header: chunk number 0, so 00 00 00 00, then the
// data and padding lengths; the opening is the data, from byte 8. A nonzero byte among the first
// four therefore rules framing out at once, which settles nearly every plain opening.
//
// With four zeros, each of the four readings (plain or framed, VLESS or packet) holds only on
// evidence nobody can produce by chance: a known user's id in its place, or a packet whose tag
// verifies under a known user's key. A framed opening reads as plain VLESS only if 9 random salt
// bytes spell part of a known id (2^-72), and as a plain packet only by a forged tag; a plain one
// reads as framed likewise. The one case left to the configuration, a user whose id makes a VLESS
// opening read both ways (it starts 00 00 00, and its bytes from the eighth on start another
// known id), is refused, never guessed. When no reading can hold, the bytes go to the plain
// parser, which refuses them with its own reason.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "crypto/uuid.h"

namespace fernway::vision {

enum class OpeningKind { needMore, plain, framed, ambiguous };

// Whether a 16-byte id is a known user's.
using KnownUser = std::function<bool(std::span<const std::uint8_t, 16>)>;

enum class Sealed { needMore, yes, no };
// Whether `bytes` start with a whole packet sealed for a known user; needMore while the length
// it states has not all arrived.
using SealedPacket = std::function<Sealed(std::span<const std::uint8_t>)>;

struct KnownOpenings {
    KnownUser user;
    SealedPacket packet;
};

// The openings of `users` (kept by the caller while these are in use): their ids, and ZAduza
// packets sealed under their keys.
KnownOpenings openingsOf(const std::vector<crypto::UUID>& users);

// `first`: the bytes so far. A reader that has read the frame header plus the largest packet
// and still hears needMore may take the opening as plain.
OpeningKind classifyOpening(std::span<const std::uint8_t> first, const KnownOpenings& known);

}  // namespace fernway::vision
