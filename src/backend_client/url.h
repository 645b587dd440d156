// The back-end URLs the client accepts: http or https, a host name or IP literal, an optional
// port, and the path with its query. Callers may hand in text from the page, so it is checked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernway::backend_client {

inline constexpr std::size_t kMaxUrlLength = 8192;

struct Url {
    bool tls = false;     // https
    std::string host;     // name or IP literal, without brackets
    std::uint16_t port = 0;
    std::string target;   // path and query as sent on the request line; never empty
    bool defaultPort = true;

    // The Host header's value: the port only when it is not the scheme's default.
    std::string hostHeader() const;
    // host:port for error texts, the host in brackets when it is an IPv6 literal.
    std::string hostPort() const;
};

// Fails with texts such as `unsupported protocol scheme "ftp"`, "missing host" or "invalid port".
// A fragment is dropped; user information ("user@host") is refused.
base::Result<Url> parseUrl(std::string_view text);

}  // namespace fernway::backend_client
