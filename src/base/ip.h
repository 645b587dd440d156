// IP literals as the rest of the system writes and reads them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fernway::base {

// An address in its 16-byte form: IPv4 as an IPv4-mapped IPv6 address.
using IPBytes = std::array<std::uint8_t, 16>;

// Parses a bare IPv4 or IPv6 literal (no brackets, no zone, no leading zeros); nothing otherwise.
std::optional<IPBytes> parseIP(std::string_view text);

// True for ::ffff:a.b.c.d, that is an IPv4 address in its 16-byte form.
bool isIPv4Mapped(const IPBytes& address);

// The standard text: dotted IPv4 for IPv4 and IPv4-mapped addresses; otherwise lower-case
// IPv6 with the longest run of two or more zero groups shortened to "::".
std::string formatIP(const IPBytes& address);
std::string formatIPv4(std::span<const std::uint8_t, 4> address);

}  // namespace fernway::base
