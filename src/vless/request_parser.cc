/*
 * Parses a VLESS request header front to back, moving the cursor past each field once enough bytes
 * are known to be there. No state survives a call: after an incomplete result the caller passes
 * the same bytes again with more appended, and parsing restarts at the version. A bad version is
 * refused from the first byte, without waiting for the rest.
 */
#include "vless/request_parser.h"

#include <algorithm>

namespace fernway::vless {

base::Result<std::optional<ParsedRequest>> ParseRequestHeader(std::span<const std::uint8_t> bytes) {
    std::size_t at = 0;
    // The cursor never passes bytes.size(), so the subtraction cannot wrap.
    auto available = [&](std::size_t n) { return bytes.size() - at >= n; };
    const std::optional<ParsedRequest> incomplete;

    ParsedRequest parsed;
    RequestHeader& h = parsed.header;
    if (!available(1)) return incomplete;
    h.Version = bytes[at++];
    if (h.Version != 0) return base::errorf("invalid request version: {}", h.Version);

    // The 16-byte user ID plus the addons length byte read right after it.
    if (!available(17)) return incomplete;
    {
        crypto::UUID::Bytes16 id;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), id.size(), id.begin());
        h.UserID = crypto::UUID(id);
        at += id.size();
    }
    const std::size_t addonsLength = bytes[at++];
    // The 4 covers command 1, port 2 and address type 1, so the reads down to the type need no
    // check of their own.
    if (!available(addonsLength + 4)) return incomplete;
    h.Addons.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                    bytes.begin() + static_cast<std::ptrdiff_t>(at + addonsLength));
    at += addonsLength;
    h.Command = bytes[at++];
    h.Port = static_cast<std::uint16_t>(bytes[at] << 8 | bytes[at + 1]);
    at += 2;
    h.AddressType = bytes[at++];

    std::size_t addressLength = 0;
    switch (h.AddressType) {
        case kAddressIPv4: addressLength = 4; break;
        case kAddressIPv6: addressLength = 16; break;
        case kAddressDomain:
            if (!available(1)) return incomplete;
            addressLength = bytes[at++];
            if (addressLength == 0) return base::errorf("empty domain name");
            break;
        default: return base::errorf("invalid address type: {}", h.AddressType);
    }
    if (!available(addressLength)) return incomplete;
    h.Address.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                     bytes.begin() + static_cast<std::ptrdiff_t>(at + addressLength));
    at += addressLength;
    // Input from this offset on is not part of the header and was left unread.
    parsed.size = at;
    return std::optional<ParsedRequest>(std::move(parsed));
}

}  // namespace fernway::vless
