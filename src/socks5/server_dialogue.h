// The SOCKS5 dialogue of the local front end (no authentication, CONNECT only), as plain
// functions over the bytes of one read each.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/error.h"

namespace fernway::socks5 {

inline constexpr std::size_t kReadSize = 256;
inline constexpr std::array<std::uint8_t, 2> kMethodReply = {5, 0};
inline constexpr std::uint8_t kSucceeded = 0;
inline constexpr std::uint8_t kGeneralFailure = 1;

struct Destination {
    std::string host;
    std::uint16_t port = 0;
};

// The greeting: only the version byte counts. Fails with "invalid SOCKS5 version".
base::Status CheckGreeting(std::span<const std::uint8_t> greeting);

// A CONNECT request for an IPv4 address, a host name or an IPv6 address. Fails with
// "invalid SOCKS5 request", "unsupported address type: %d", or "truncated SOCKS5 request"
// when the read ended inside the address or port.
base::Result<Destination> ParseRequest(std::span<const std::uint8_t> request);

// The ten-byte reply: version, code, reserved, IPv4 0.0.0.0 port 0.
std::array<std::uint8_t, 10> Reply(std::uint8_t code);

}  // namespace fernway::socks5
