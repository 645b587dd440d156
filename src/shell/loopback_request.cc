/*
 * Plain string checks on a request's host, authorization and target. They work on views of the
 * request's text, and an operation name returned here points into the target, so it is valid only
 * as long as that text.
 */
#include "shell/loopback_request.h"

#include <openssl/crypto.h>

#include <fmt/format.h>

namespace fernway::shell {
namespace {

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

// The comparison is exact and includes the port: for 5000, "localhost:5000" passes, but
// "localhost" and "localhost:50001" do not.
bool isOwnHost(std::string_view host, std::uint16_t port) {
    const std::string suffix = fmt::format(":{}", port);
    return host == "127.0.0.1" + suffix || host == "localhost" + suffix;
}

std::string ownOrigin(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}", port); }

bool hasBearerToken(std::string_view authorization, std::string_view token) {
    constexpr std::string_view kScheme = "Bearer ";
    // Without the first test, an empty token would match a header with nothing after the scheme.
    if (token.empty() || !authorization.starts_with(kScheme)) return false;
    const auto given = authorization.substr(kScheme.size());
    // The length is no secret (always 64 hex digits); the bytes are compared in constant time.
    return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<std::string_view> callOperation(std::string_view target) {
    constexpr std::string_view kPrefix = "/call/";
    const auto path = targetPath(target);
    if (!path.starts_with(kPrefix)) return std::nullopt;
    const auto name = path.substr(kPrefix.size());
    if (name.empty() || name.size() > kMaxOperationName) return std::nullopt;
    // "/call/Connect?x=1" gives "Connect", while "/call/a/b" gives none because of the slash.
    // Percent escapes are not decoded, so they fail here too.
    for (const char c : name)
        if (!isNameChar(c)) return std::nullopt;
    return name;
}

std::string_view targetPath(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace fernway::shell
