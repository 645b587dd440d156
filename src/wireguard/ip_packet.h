// The length an IP packet declares, to take the transport padding off a received packet.
#pragma once

#include <optional>

#include "wireguard/bytes.h"

namespace fernway::wireguard {

// The declared length of the IPv4 or IPv6 packet at the start of `plaintext`; nothing when it is
// neither or declares more than is there.
std::optional<std::size_t> ipPacketLength(ByteView plaintext);

}  // namespace fernway::wireguard
