// How a server tells a framed opening from a plain one: VLESS requests and ZAduza packets, each
// framed or not, decided only on a known id or a verified tag, whatever the ids and salts look like.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "vision/frame.h"
#include "vision/framed_opening.h"
#include "zaduza/packet.h"

namespace fernway::vision {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Id = crypto::UUID::Bytes16;

const Id kUser{0x27, 0x84, 0x87, 0x39, 0x7e, 0x62, 0x41, 0x38, 0x9f, 0xd3, 0x09, 0x8a, 0x63, 0x96, 0x4b, 0x6b};
const Id kZeroStart{0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44, 0x55};
const Id kStranger{0xde, 0xad, 0xbe, 0xef, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
// An id that reads as the header of a first frame (chunk 0, data 0x0030, padding 0x0001) whose
// data starts with 0 and kPartner: an opening of kTwoFaced is framed and plain at once.
const Id kPartner{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8};
const Id kTwoFaced{0, 0, 0, 0x00, 0x30, 0x00, 0x01, 0x00, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8};

// A plain VLESS opening for `user` (TCP to 127.0.0.1:80).
Bytes plain(const Id& user) {
    Bytes out{0};
    out.insert(out.end(), user.begin(), user.end());
    const Bytes rest{0, 1, 0, 80, 1, 127, 0, 0, 1};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// A ZAduza packet for `user` (to example.com:443) whose salt starts with four zero bytes, so
// that nothing in its first bytes tells it from a frame header.
Bytes packet(const Id& user) {
    zaduza::Salt salt;
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = i < 4 ? 0 : static_cast<std::uint8_t>(i * 37);
    const std::array<std::uint8_t, zaduza::kNonceSize> nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto header = *zaduza::EncodeRequestHeader(zaduza::NewRequest("example.com", 443));
    const auto sealed = *zaduza::sealAesGcm(zaduza::DeriveKey(crypto::UUID(user).String(), salt), nonce, header);
    const auto length = zaduza::ObfuscateLength(static_cast<std::uint16_t>(nonce.size() + sealed.size()), salt);
    Bytes out(salt.begin(), salt.end());
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), nonce.begin(), nonce.end());
    out.insert(out.end(), sealed.begin(), sealed.end());
    return out;
}

Bytes framed(const Bytes& opening, std::size_t padding = 0) {
    Bytes out;
    appendFrame(out, 0, opening, Bytes(padding, 0));
    return out;
}

Bytes prefixOf(const Bytes& bytes, std::size_t size) { return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)}; }

Bytes withData(Bytes bytes, std::uint16_t dataLength) {
    bytes[4] = static_cast<std::uint8_t>(dataLength >> 8);
    bytes[5] = static_cast<std::uint8_t>(dataLength);
    return bytes;
}

// `bytes` followed by zeros up to the most a reader reads before it decides: no reading is then
// still waiting for bytes.
Bytes toTheLimit(Bytes bytes) {
    bytes.resize(kFrameHeaderSize + zaduza::kMaxPacketSize);
    return bytes;
}

Bytes twoFacedOpening() {
    Bytes out = plain(kTwoFaced);
    std::copy(kPartner.begin() + 8, kPartner.end(), out.begin() + 17);
    return out;
}

TEST(VisionFramedOpening, ClassifiesEachOpening) {
    const std::vector<crypto::UUID> users{crypto::UUID(kUser), crypto::UUID(kZeroStart), crypto::UUID(kPartner),
                                          crypto::UUID(kTwoFaced)};
    const KnownOpenings known = openingsOf(users);
    const Bytes sealed = packet(kUser);
    struct Case {
        const char* name;
        Bytes bytes;
        OpeningKind kind;
    };
    const std::vector<Case> cases{
        {"nothing yet", {}, OpeningKind::needMore},
        {"three zeros so far", {0, 0, 0}, OpeningKind::needMore},
        {"a nonzero byte among the first four", {0, 0, 1}, OpeningKind::plain},
        {"plain, decided on its fourth byte", prefixOf(plain(kUser), 4), OpeningKind::plain},
        {"plain with an id that starts 00 00 00, still short", prefixOf(plain(kZeroStart), 16),
         OpeningKind::needMore},
        {"plain with an id that starts 00 00 00", plain(kZeroStart), OpeningKind::plain},
        {"framed", framed(plain(kUser)), OpeningKind::framed},
        {"framed with padding", framed(plain(kUser), 40), OpeningKind::framed},
        {"framed for an id that starts 00 00 00", framed(plain(kZeroStart)), OpeningKind::framed},
        {"framed, still short", prefixOf(framed(plain(kUser)), 24), OpeningKind::needMore},
        {"a frame for a stranger is left to the plain parser", toTheLimit(framed(plain(kStranger))), OpeningKind::plain},
        {"a frame too short to hold an opening", toTheLimit(withData(framed(plain(kUser)), 16)), OpeningKind::plain},
        {"something else entirely", Bytes(40, 0xC3), OpeningKind::plain},
        {"zeros that are no opening either way", toTheLimit({}), OpeningKind::plain},
        {"plain and framed at once", twoFacedOpening(), OpeningKind::ambiguous},
        {"a packet whose salt starts with zeros", sealed, OpeningKind::plain},
        {"that packet, not all in yet", prefixOf(sealed, sealed.size() - 1), OpeningKind::needMore},
        {"a framed packet", framed(sealed, 12), OpeningKind::framed},
        {"a framed packet, not all in yet", prefixOf(framed(sealed), sealed.size() + 7), OpeningKind::needMore},
        {"a framed packet longer than its frame", toTheLimit(withData(framed(sealed), static_cast<std::uint16_t>(sealed.size() - 1))),
         OpeningKind::plain},
        {"a packet for a stranger", toTheLimit(packet(kStranger)), OpeningKind::plain},
        {"a framed packet for a stranger", toTheLimit(framed(packet(kStranger))), OpeningKind::plain},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyOpening(c.bytes, known), c.kind) << c.name;
}

}  // namespace
}  // namespace fernway::vision
