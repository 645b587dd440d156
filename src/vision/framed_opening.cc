/*
 * Weighs the first bytes of a connection under competing readings and reports a kind only when the
 * evidence settles it. classifyOpening() first looks for a nonzero byte among the leading four,
 * then tries the VLESS readings, and turns to the packet readings, which may cost decryptions,
 * only when neither VLESS reading holds. It keeps no state: the caller passes all bytes so far,
 * from the start, on every call.
 */
#include "vision/framed_opening.h"

#include <algorithm>
#include <limits>

#include "vision/frame.h"
#include "zaduza/packet.h"

namespace fernway::vision {
namespace {

constexpr std::size_t kVlessPrefix = 17;  // version byte and user id

// What the bytes so far say of one reading.
enum class Reading { open, holds, fails };

// The version byte can refute this reading as soon as it arrives, but only the full id can confirm
// it: at offset 8 that takes 25 bytes.
Reading vlessAt(std::span<const std::uint8_t> bytes, std::size_t at, const KnownUser& known) {
    if (bytes.size() > at && bytes[at] != 0) return Reading::fails;
    if (bytes.size() < at + kVlessPrefix) return Reading::open;
    return known(bytes.subspan(at + 1).first<16>()) ? Reading::holds : Reading::fails;
}

// A packet that must lie within `room` bytes: one that states more can never hold.
Reading packetAt(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t room, const SealedPacket& sealed) {
    // An offset past the end gives an empty span, since subspan() beyond the size is undefined.
    const auto available = bytes.size() > at ? bytes.subspan(at) : std::span<const std::uint8_t>();
    switch (sealed(available.first(std::min(available.size(), room)))) {
        case Sealed::yes: return Reading::holds;
        case Sealed::no: return Reading::fails;
        // With `room` bytes already seen, more input cannot help: a packet still incomplete there
        // would run past its frame.
        case Sealed::needMore: return available.size() >= room ? Reading::fails : Reading::open;
    }
    return Reading::open;
}

// The stated length is checked before any key is tried, so bytes with an impossible length cost no
// decryption and are refused without waiting for the rest.
Sealed sealedFor(std::span<const std::uint8_t> bytes, const std::vector<crypto::UUID>& users) {
    if (bytes.size() < zaduza::kPrefixSize) return Sealed::needMore;
    const std::size_t sealed = zaduza::SealedLength(bytes.first<zaduza::kPrefixSize>());
    if (sealed < zaduza::kMinSealedLength || sealed > zaduza::kMaxSealedLength) return Sealed::no;
    if (bytes.size() < zaduza::kPrefixSize + sealed) return Sealed::needMore;
    const auto packet = bytes.first(zaduza::kPrefixSize + sealed);
    // Nothing read before decryption tells whose packet it is, so the users' keys are tried in
    // turn until one opens it.
    const bool opens = std::any_of(users.begin(), users.end(), [&](const crypto::UUID& user) {
        return zaduza::DecryptRequest(user.String(), packet).ok();
    });
    return opens ? Sealed::yes : Sealed::no;
}

}  // namespace

KnownOpenings openingsOf(const std::vector<crypto::UUID>& users) {
    return {
        [&users](std::span<const std::uint8_t, 16> id) {
            // The lambdas hold a reference to the caller's vector, not a copy, so a user added to
            // it later is known here too.
            return std::any_of(users.begin(), users.end(), [&](const crypto::UUID& user) {
                return std::equal(id.begin(), id.end(), user.raw().begin());
            });
        },
        [&users](std::span<const std::uint8_t> bytes) { return sealedFor(bytes, users); },
    };
}

OpeningKind classifyOpening(std::span<const std::uint8_t> first, const KnownOpenings& known) {
    // Fewer than four bytes, even none, are judged as far as they go; zeros alone lead to needMore
    // below.
    const auto head = first.first(std::min<std::size_t>(first.size(), 4));
    if (std::any_of(head.begin(), head.end(), [](std::uint8_t b) { return b != 0; })) return OpeningKind::plain;
    if (first.size() < kFrameHeaderSize) return OpeningKind::needMore;
    const std::size_t frameData = decodeHeader(first.first<kFrameHeaderSize>()).dataLength;

    const Reading plainVless = vlessAt(first, 0, known.user);
    // A first frame with fewer than 17 data bytes cannot hold the version and id, so an opening
    // split that early does not count as framed VLESS.
    const Reading framedVless = frameData < kVlessPrefix ? Reading::fails : vlessAt(first, kFrameHeaderSize, known.user);
    // A known id settles it as soon as the other VLESS reading is settled; the packet readings
    // could overturn it only by a 2^-72 coincidence, so nobody waits for them.
    if (plainVless == Reading::holds && framedVless == Reading::holds) return OpeningKind::ambiguous;
    if (plainVless == Reading::holds && framedVless == Reading::fails) return OpeningKind::plain;
    if (framedVless == Reading::holds && plainVless == Reading::fails) return OpeningKind::framed;
    // One reading holds while the other lacks bytes. With 17 bytes in, a plain id may be known
    // while a zero at byte 8 keeps the framed reading open until byte 25.
    if (plainVless == Reading::holds || framedVless == Reading::holds) return OpeningKind::needMore;

    // A verified tag settles it at once: the other packet reading needs a forged one.
    const Reading plainPacket = packetAt(first, 0, std::numeric_limits<std::size_t>::max(), known.packet);
    // The frame's stated data length is the limit here, whereas the plain reading has no frame to
    // bound it.
    const Reading framedPacket = packetAt(first, kFrameHeaderSize, frameData, known.packet);
    if (plainPacket == Reading::holds && framedPacket == Reading::holds) return OpeningKind::ambiguous;
    if (plainPacket == Reading::holds) return OpeningKind::plain;
    if (framedPacket == Reading::holds) return OpeningKind::framed;
    const bool allFail = plainVless == Reading::fails && framedVless == Reading::fails &&
                         plainPacket == Reading::fails && framedPacket == Reading::fails;
    // A single open reading is enough to keep waiting.
    return allFail ? OpeningKind::plain : OpeningKind::needMore;
}

}  // namespace fernway::vision
