// What the page sends through the bridges, decoded with every length and depth bounded: these
// bytes come from a web page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::shell {

inline constexpr std::size_t kMaxBridgeMessage = 1 << 20;
// Deeper nesting than any operation takes; the JSON library recurses when printing a value.
inline constexpr std::size_t kMaxJsonDepth = 64;

struct CallRequest {
    std::string operation;
    nlohmann::json args;  // always an array
};

// The window bridge's message: the text of {"op": "<Operation>", "args": [...]}.
base::Result<CallRequest> decodeBridgeMessage(std::string_view text);

// The loopback bridge's request body: a JSON array of arguments (an empty body is no arguments).
base::Result<nlohmann::json> decodeCallArgs(std::string_view body);

// A result as JSON text; invalid UTF-8 inside strings is replaced rather than failing.
std::string jsonText(const nlohmann::json& value);

}  // namespace fernway::shell
