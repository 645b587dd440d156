// Which SOCKS5 requests look like WebRTC NAT traversal: the STUN/TURN ports, the well-known public
// STUN servers on the ports browsers pick for them, and STUN/TURN host names.
#pragma once

#include <cstdint>
#include <string_view>

namespace fernway::client::webrtc {

bool looksLikeWebRTC(std::string_view host, std::uint16_t port);

}  // namespace fernway::client::webrtc
