/*
 * Picks the header layout from the version in the top four bits and checks that the fixed header
 * is present before reading its big-endian length field.
 */
#include "wireguard/ip_packet.h"

namespace fernway::wireguard {

std::optional<std::size_t> ipPacketLength(ByteView plaintext) {
    if (plaintext.empty()) return std::nullopt;
    std::size_t length = 0;
    switch (plaintext[0] >> 4) {
        case 4:
            if (plaintext.size() < 20) return std::nullopt;
            length = std::size_t{plaintext[2]} << 8 | plaintext[3];
            if (length < 20) return std::nullopt;
            break;
        case 6:
            if (plaintext.size() < 40) return std::nullopt;
            // IPv6 counts only what follows its 40-byte header: length bytes 00 10 give 40 + 16 =
            // 56.
            length = 40 + (std::size_t{plaintext[4]} << 8 | plaintext[5]);
            break;
        default: return std::nullopt;
    }
    if (length > plaintext.size()) return std::nullopt;
    return length;
}

}  // namespace fernway::wireguard
