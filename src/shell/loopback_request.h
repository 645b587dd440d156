// The checks the loopback bridge makes on a request's head before it runs anything. Any local
// process and any web page the user opens can reach a loopback port: only a holder of the token,
// from the bridge's own origin and under its own host name, may call operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fernway::shell {

inline constexpr std::size_t kMaxOperationName = 128;

// "127.0.0.1:PORT" or "localhost:PORT": a DNS-rebound name pointing at loopback is refused.
bool isOwnHost(std::string_view host, std::uint16_t port);

// "http://127.0.0.1:PORT".
std::string ownOrigin(std::uint16_t port);

// "Bearer <token>" with the right token, compared in constant time.
bool hasBearerToken(std::string_view authorization, std::string_view token);

// The operation named by "/call/<Operation>" (letters, digits and "_"); none for other targets.
std::optional<std::string_view> callOperation(std::string_view target);

// The path of a request target without its query.
std::string_view targetPath(std::string_view target);

}  // namespace fernway::shell
