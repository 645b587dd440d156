/*
 * Judges a request by port and host name alone, without resolving anything. Three tests run in
 * turn, and the first match decides.
 */
#include "client/webrtc/webrtc_recognition.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace fernway::client::webrtc {
namespace {

constexpr std::array<std::uint16_t, 2> kStunPorts = {3478, 5349};
// Checked on the dynamic ports only, where browsers reach them.
constexpr std::uint16_t kDynamicPortsFrom = 49152;
constexpr std::array<std::string_view, 7> kPublicStunServers = {
    "stun.l.google.com",  "stun1.l.google.com",        "stun2.l.google.com",    "stun3.l.google.com",
    "stun4.l.google.com", "stun.services.mozilla.com", "stun.stunprotocol.org",
};
constexpr std::array<std::string_view, 4> kNamePrefixes = {"stun.", "turn.", "stuns.", "turns."};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

bool looksLikeWebRTC(std::string_view host, std::uint16_t port) {
    // The port alone is enough here, whatever the host.
    if (std::ranges::find(kStunPorts, port) != kStunPorts.end()) return true;
    // Catches listed servers that the name test below would miss: "stun1.l.google.com" on port
    // 50000 matches here, though it contains none of the prefixes.
    if (port >= kDynamicPortsFrom &&
        std::ranges::any_of(kPublicStunServers, [&](std::string_view name) { return contains(host, name); }))
        return true;
    const std::string lower = base::toLower(host);
    // The prefixes may stand anywhere in the name, so "eu.turn.example.org" matches through
    // "turn.".
    return std::ranges::any_of(kNamePrefixes, [&](std::string_view prefix) { return contains(lower, prefix); });
}

}  // namespace fernway::client::webrtc
