// What the reference server reads first from any client that completed a TLS handshake, with
// Z-Aduza packets beside VLESS headers: parsing stays inside the input, an accepted packet uses
// up its salt, and a request header that decodes encodes back to the same bytes.
#include <algorithm>
#include <cstdlib>

#include "opening.h"
#include "zaduza/request.h"

namespace {

using namespace fernway;

// The seeds' packets are sealed for this user at this time.
constexpr std::int64_t kNow = 1767225600;
const std::vector<crypto::UUID> kUsers = {crypto::ParseUUID("27848739-7e62-4138-9fd3-098a63964b6b").value()};

void checkOpening(std::span<const std::uint8_t> bytes) {
    server::ReplayCache replays;
    auto parsed = server::parseOpening(bytes, kUsers, replays, kNow);
    if (!parsed || !*parsed) return;
    if ((*parsed)->size > bytes.size() || (*parsed)->size > server::kMaxOpeningSize) std::abort();
    if (replays.size() == 1 && server::parseOpening(bytes, kUsers, replays, kNow).ok()) std::abort();
}

void checkHeader(std::span<const std::uint8_t> bytes) {
    auto request = zaduza::DecodeRequestHeader(bytes);
    if (!request) return;
    auto rebuilt = zaduza::EncodeRequestHeader(*request);
    if (!rebuilt || !std::ranges::equal(*rebuilt, bytes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    checkOpening(bytes);
    checkHeader(bytes);
    return 0;
}
