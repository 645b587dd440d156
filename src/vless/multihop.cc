/*
 * Packs a next hop into one addon: a type byte, a two-byte length with the high byte first, then
 * the fields as JSON text.
 */
#include "base/json.h"
#include "vless/header.h"

namespace fernway::vless {

base::Result<std::vector<std::uint8_t>> EncodeMultihopAddon(const MultihopInfo& info) {
    base::OrderedJson json = {
        {"address", info.NextHopAddress}, {"port", info.NextHopPort},   {"public_key", info.PublicKey},
        {"short_id", info.ShortID},       {"server_name", info.ServerName}, {"fingerprint", info.Fingerprint},
        {"user_id", info.UserID},
    };
    const std::string text = base::marshalJson(json);
    // That leaves 252 bytes for the JSON; longer text is refused rather than cut, since a cut
    // would break it.
    constexpr std::size_t kMaxText = kMaxAddonsLength - 3;  // behind the type and the two-byte length
    if (text.size() > kMaxText)
        return base::errorf("multihop info too large: {} bytes (a request carries at most {})", text.size(), kMaxText);

    std::vector<std::uint8_t> addon;
    addon.reserve(3 + text.size());
    addon.push_back(kAddonMultihop);
    // A text of 200 bytes is preceded by 1, 0, 200.
    addon.push_back(static_cast<std::uint8_t>(text.size() >> 8));
    addon.push_back(static_cast<std::uint8_t>(text.size()));
    addon.insert(addon.end(), text.begin(), text.end());
    return addon;
}

}  // namespace fernway::vless
