// How the reference server tells a framed opening from a plain one, on any first bytes: as bytes
// arrive a decision, once made, never changes, and by the frame header plus the largest packet
// one has been made.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "vision/frame.h"
#include "vision/framed_opening.h"
#include "zaduza/packet.h"

namespace {

using namespace fernway;

const std::vector<crypto::UUID> kUsers{
    crypto::UUID({0x27, 0x84, 0x87, 0x39, 0x7e, 0x62, 0x41, 0x38, 0x9f, 0xd3, 0x09, 0x8a, 0x63, 0x96, 0x4b, 0x6b}),
    crypto::UUID({0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x11, 0x22, 0x33, 0x44, 0x55}),
    // A pair whose VLESS openings read both as framed and as plain.
    crypto::UUID({0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xb1, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8}),
    crypto::UUID({0, 0, 0, 0x00, 0x30, 0x00, 0x01, 0x00, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8}),
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    constexpr std::size_t kLimit = vision::kFrameHeaderSize + zaduza::kMaxPacketSize;
    const std::span<const std::uint8_t> bytes(input, std::min(size, kLimit));
    const auto known = vision::openingsOf(kUsers);
    auto decided = vision::OpeningKind::needMore;
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const auto kind = vision::classifyOpening(bytes.first(n), known);
        if (decided != vision::OpeningKind::needMore && kind != decided) std::abort();
        decided = kind;
    }
    if (bytes.size() == kLimit && decided == vision::OpeningKind::needMore) std::abort();
    return 0;
}
