// The bytes of the bridge's SOCKS5 requests towards the local listener (no authentication,
// CONNECT only). Pure, so the fuzz target and the tests reach them without sockets.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace fernway::socks5 {

// Version 5, one method, method 0 (no authentication).
inline constexpr std::array<std::uint8_t, 3> kSocks5Greeting = {0x05, 0x01, 0x00};

// The CONNECT request for "host:port": IPv4 (also IPv4-mapped) as type 1, other IP literals as
// type 4, names as type 3 with a length byte. A port that is not a decimal number is sent as 0.
base::Result<std::vector<std::uint8_t>> encodeSocks5Connect(std::string_view target);

// How many bytes of bound address and port follow a CONNECT reply of address type `type`, when
// that count is known from the type alone (type 3 needs its length byte first).
std::size_t boundAddressLength(std::uint8_t type);

}  // namespace fernway::socks5
