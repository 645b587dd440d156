// A small blocking HTTP/1.1 client for the operator's back end: one request per call, a limit on
// the whole exchange (connect to end of body), http and https URLs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace fernway::backend_client {

struct HttpRequest {
    std::string method = "GET";
    std::string url;  // "http://host:port/path?query" or "https://..."
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout{10000};  // the whole exchange
};

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

// Sends the request and reads the whole answer. Transport failures (name resolution, refused
// connection, time-out, TLS, malformed answer, body over the size limit) are errors; any status
// code is a response. A time-out's text contains "timeout".
base::Result<HttpResponse> SendRequest(const HttpRequest& request);

// Whom https answers must be signed by.
struct TlsOptions {
    std::string caFile;  // PEM roots to trust instead of the system store; empty: the system store
};

base::Result<HttpResponse> SendRequest(const HttpRequest& request, const TlsOptions& tls);

// Answers larger than these are refused rather than held.
inline constexpr std::size_t kMaxResponseBody = 16 << 20;
inline constexpr std::uint32_t kMaxResponseHead = 64 << 10;

}  // namespace fernway::backend_client
