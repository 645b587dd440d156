// The ZAduza request: what an encrypted opening says in place of the VLESS request header.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"

namespace fernway::zaduza {

inline constexpr std::uint32_t kMagic = 0xDEADBEEF;
inline constexpr std::uint8_t kCommandTCP = 1;
// Magic, timestamp, command, port and the two length bytes.
inline constexpr std::size_t kMinHeaderSize = 4 + 8 + 1 + 2 + 1 + 1;
inline constexpr std::size_t kMaxFieldSize = 255;
inline constexpr std::size_t kMaxHeaderSize = kMinHeaderSize + 2 * kMaxFieldSize;

struct Request {
    std::uint32_t Magic = kMagic;
    std::int64_t Timestamp = 0;  // seconds since 1970-01-01 UTC
    std::uint8_t Command = kCommandTCP;
    std::uint16_t Port = 0;
    std::string Address;  // the host as the local application named it
    std::vector<std::uint8_t> Padding;

    friend bool operator==(const Request&, const Request&) = default;
};

// A request for host:port made now.
Request NewRequest(std::string host, std::uint16_t port);

base::Result<std::vector<std::uint8_t>> EncodeRequestHeader(const Request& request);

// The request in `bytes`, which must hold exactly one header and nothing else.
base::Result<Request> DecodeRequestHeader(std::span<const std::uint8_t> bytes);

}  // namespace fernway::zaduza
