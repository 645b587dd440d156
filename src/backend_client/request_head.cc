/*
 * Checks the caller's method and headers, then assembles an HTTP/1.1 message from them, adding the
 * fields the client itself decides. Nothing is returned until each name and value has passed.
 */
#include "backend_client/request_head.h"

#include <algorithm>
#include <string_view>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/field.hpp>

#include "base/text.h"

namespace fernway::backend_client {
namespace {

namespace http = boost::beast::http;

bool isToken(std::string_view text) {
    static constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kSymbols.find(c) != std::string_view::npos;
    });
}

bool isFieldValue(std::string_view text) {
    // Tabs, other control bytes and non-ASCII bytes pass; only CR, LF and NUL are refused.
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

base::Result<WireRequest> buildRequest(const HttpRequest& request, const Url& url) {
    if (!isToken(request.method)) return base::errorf("invalid method {}", base::quoted(request.method));
    WireRequest wire;
    wire.version(11);
    wire.method_string(request.method);
    wire.target(url.target);
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name)) return base::errorf("invalid header name {}", base::quoted(name));
        if (!isFieldValue(value)) return base::errorf("invalid value for header {}", name);
        // insert keeps repeated names as separate fields, where set would replace the earlier one.
        wire.insert(name, value);
    }
    // A Host given by the caller wins, while a Connection header of theirs is overwritten below.
    if (wire.find(http::field::host) == wire.end()) wire.set(http::field::host, url.hostHeader());
    // One request per connection: the answer ends when the server closes, and nothing lingers.
    wire.set(http::field::connection, "close");
    wire.body() = request.body;
    // Has to follow the body, whose size it turns into Content-Length: 5 bytes give 5.
    wire.prepare_payload();
    return wire;
}

}  // namespace fernway::backend_client
