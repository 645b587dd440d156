// The server's side of the request header: reads what EncodeRequestHeader writes. The
// reference tunnel server and the tests use it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "base/error.h"
#include "vless/header.h"

namespace fernway::vless {

struct ParsedRequest {
    RequestHeader header;
    std::size_t size = 0;  // bytes of the input that the header took
};

// The longest header there can be: 255 bytes of addons and a 255-byte name.
inline constexpr std::size_t kMaxRequestHeaderSize = 1 + 16 + 1 + 255 + 1 + 2 + 1 + 1 + 255;

// Parses a request header from the start of `bytes`. Returns nothing while the header is
// still incomplete, and an error for bytes that cannot be one.
base::Result<std::optional<ParsedRequest>> ParseRequestHeader(std::span<const std::uint8_t> bytes);

}  // namespace fernway::vless
