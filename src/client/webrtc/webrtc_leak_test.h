// The crude WebRTC leak test: the local address the system picks for a UDP "connection" to a
// public STUN server is what a browser's WebRTC would reveal. Nothing is sent.
#pragma once

#include <string>
#include <vector>

namespace fernway::client {

// Google's first two STUN servers and the STUN protocol project's server, as "host:port".
std::vector<std::string> defaultStunEndpoints();

// For each endpoint in turn, the local address chosen to reach it; endpoints that cannot be
// resolved or reached are skipped. Resolution is bounded by the system resolver's own limits.
std::vector<std::string> localAddressesTowards(const std::vector<std::string>& endpoints);

}  // namespace fernway::client
