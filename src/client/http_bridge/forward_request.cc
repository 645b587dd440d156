/*
 * Checks a proxy request's head, works out the "host:port" to connect to, and rewrites the head
 * into what an origin server expects. prepareRequest is the common entry: framing is checked
 * first, then a CONNECT yields just an address, while other methods have target, Host and
 * connection fields changed in place. rewriteRequestHead does the same for raw bytes and returns
 * the new head as text. Refusals come back as errors whose text can be shown to the client.
 */
#include "client/http_bridge/forward_request.h"

#include <algorithm>
#include <array>
#include <sstream>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/write.hpp>

#include "base/text.h"
#include "transport/host_port.h"

namespace fernway::client {
namespace {

using http::field;

// Fields that concern one connection only. Transfer-Encoding is left out on purpose, because the
// body is passed on with its framing.
constexpr std::array kHopByHop = {field::connection, field::proxy_connection,    field::keep_alive,
                                  field::te,         field::trailer,             field::upgrade,
                                  field::proxy_authorization, field::proxy_authenticate};

// Fields that a Connection header may not have removed. Honouring "Connection: content-length"
// would strip the length and leave the receiver unable to tell where the body ends.
bool isFraming(std::string_view name) {
    const std::string lower = base::toLower(name);
    return lower == "content-length" || lower == "transfer-encoding" || lower == "host";
}

// Printable ASCII without the characters that would end or change an authority.
bool isPlainAuthority(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // Bytes from 0x80 up are refused whether char is signed or not: they are either negative,
        // and fail the first test, or above 0x7f.
        return c > ' ' && c < 0x7f && c != '/' && c != '?' && c != '#' && c != '@' && c != '\\';
    });
}

// Empty text is not a number here, and signs, spaces and lists such as "5, 5" fail too.
bool isDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::size_t countFields(const http::fields& fields, field name) {
    const auto range = fields.equal_range(name);
    return static_cast<std::size_t>(std::distance(range.first, range.second));
}

// Refuses heads whose body length two readers could understand differently, since the bridge and
// the destination must agree on where the request ends.
base::Status checkFraming(const http::request_header<>& head) {
    const std::size_t lengths = countFields(head, field::content_length);
    const std::size_t codings = countFields(head, field::transfer_encoding);
    if (lengths > 0 && codings > 0) return base::errorf("Invalid request: both Content-Length and Transfer-Encoding");
    if (lengths > 1 || (lengths == 1 && !isDigits(head[field::content_length])))
        return base::errorf("Invalid request: bad Content-Length");
    if (codings > 0) {
        // Only a lone "chunked" in HTTP/1.1 passes; "gzip, chunked" or a repeated field is
        // refused.
        if (head.version() < 11 || codings > 1 || base::toLower(head[field::transfer_encoding]) != "chunked")
            return base::errorf("Invalid request: unsupported Transfer-Encoding");
    }
    if (countFields(head, field::host) > 1) return base::errorf("Invalid request: more than one Host header");
    // Beast writes the version as major times ten plus minor, so these are HTTP/1.0 and 1.1.
    if (head.version() != 10 && head.version() != 11) return base::errorf("Invalid request: unsupported HTTP version");
    return {};
}

// `authority` with `defaultPort` added when it names none; checked to be a plain host and port.
base::Result<std::string> withPort(std::string_view authority, std::string_view defaultPort) {
    if (!isPlainAuthority(authority)) return base::errorf("Invalid request: bad host");
    auto split = transport::SplitAuthority(authority);
    if (!split || split->host.empty()) return base::errorf("Invalid request: bad host");
    if (split->host.size() > kMaxHostLength) return base::errorf("Invalid request: host name too long");
    // "host:" names an empty port, which is refused; only a port left out takes the default.
    const bool hasPort = !split->port.empty() || authority.ends_with(':');
    // "example.org" with the default "80" becomes "example.org:80".
    if (!hasPort) return transport::JoinHostPort(split->host, defaultPort);
    if (!transport::ParsePort(split->port)) return base::errorf("Invalid request: bad port");
    return std::string(authority);
}

// Views into the request target, so they are valid only until the head's target is changed.
struct AbsoluteTarget {
    std::string_view scheme, authority, pathAndQuery;
};

// Splits "scheme://authority/path?query#fragment"; the fragment is never sent. Nothing for
// origin-form ("/path") and asterisk-form targets.
std::optional<AbsoluteTarget> splitAbsolute(std::string_view target) {
    const auto schemeEnd = target.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
    const std::string_view scheme = target.substr(0, schemeEnd);
    if (!std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                   c == '.';
        }))
        return std::nullopt;
    std::string_view rest = target.substr(schemeEnd + 3);
    rest = rest.substr(0, rest.find('#'));
    const auto pathStart = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, pathStart);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    return AbsoluteTarget{scheme, authority, pathStart == std::string_view::npos ? "" : rest.substr(pathStart)};
}

// The target of a CONNECT is the authority itself, and the head is left as it is because it is not
// forwarded.
base::Result<ForwardTarget> prepareConnect(const http::request_header<>& head) {
    auto address = withPort(head.target(), "443");
    if (!address) return address.error();
    return ForwardTarget{std::move(*address), true};
}

base::Result<ForwardTarget> preparePlain(http::request_header<>& head) {
    const std::string_view target = head.target();
    const auto absolute = splitAbsolute(target);
    if (!absolute && !target.starts_with('/') && target != "*") return base::errorf("Invalid request: bad request target");

    // Copied, because the view would point into the old target once head.target replaces it below.
    std::string authority = absolute ? std::string(absolute->authority) : std::string();
    const bool fromURL = !authority.empty();
    if (!fromURL) authority = std::string(head[field::host]);
    if (authority.empty()) return base::errorf("Invalid request: no host specified");
    const bool https = absolute && base::toLower(absolute->scheme) == "https";
    auto address = withPort(authority, https ? "443" : "80");
    if (!address) return address.error();

    if (absolute) {
        const std::string_view pathAndQuery = absolute->pathAndQuery;
        // The new target is built as a string of its own before the call, as pathAndQuery refers
        // to the text being replaced. "?x=1" becomes "/?x=1", and an empty path becomes "/".
        head.target(pathAndQuery.starts_with('/') ? std::string(pathAndQuery) : "/" + std::string(pathAndQuery));
    }
    // The URL wins over a differing Host field, so the destination is told the same host that the
    // connection is made to.
    if (fromURL && head[field::host] != authority) head.set(field::host, authority);
    dropHopByHopFields(head);
    closeAfterThisMessage(head);
    return ForwardTarget{std::move(*address), false};
}

}  // namespace

void dropHopByHopFields(http::fields& fields) {
    // The names are copied out first, because erasing a field frees the text its tokens point
    // into. They are collected before kHopByHop is erased, as that removes Connection itself.
    std::vector<std::string> named;
    const auto [first, last] = fields.equal_range(field::connection);
    for (auto connection = first; connection != last; ++connection)
        for (const auto token : http::token_list(connection->value()))
            if (!isFraming(std::string_view(token.data(), token.size()))) named.emplace_back(token.data(), token.size());
    for (const auto& name : named) fields.erase(name);
    for (const field name : kHopByHop) fields.erase(name);
}

void closeAfterThisMessage(http::fields& fields) {
    // Connection can name header fields as well as options, so a field called "close" would be
    // covered by the value set next.
    fields.erase("close");
    fields.set(field::connection, "close");
}

// Changes the head in place for everything but CONNECT; after an error the request must not be
// forwarded.
base::Result<ForwardTarget> prepareRequest(http::request_header<>& head) {
    if (auto framing = checkFraming(head); !framing) return framing.error();
    if (head.method() == http::verb::connect) return prepareConnect(head);
    return preparePlain(head);
}

std::string errorResponse(unsigned status, std::string_view message) {
    const auto reason = http::obsolete_reason(static_cast<http::status>(status));
    return fmt::format("HTTP/1.1 {} {}\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n\r\n{}", status,
                       std::string_view(reason.data(), reason.size()), message.size(), message);
}

base::Result<RewrittenRequest> rewriteRequestHead(std::span<const std::uint8_t> bytes) {
    http::request_parser<http::empty_body> parser;
    limitRequestParser(parser);
    // Makes the parser stop after the head. Otherwise it would go on into any body bytes, which
    // empty_body does not accept.
    parser.eager(false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    // Too few bytes are reported separately from a malformed head, which gets the parser's own
    // message.
    if (ec == http::error::need_more || (!ec && !parser.is_header_done()))
        return base::errorf("Invalid request: incomplete head");
    if (ec) return base::errorf("Invalid request: {}", ec.message());

    http::request_header<>& head = parser.get().base();
    auto target = prepareRequest(head);
    if (!target) return target.error();
    RewrittenRequest out{std::move(*target), {}};
    // For a CONNECT the head stays empty, since only the address is needed.
    if (!out.target.tunnel) {
        std::ostringstream text;
        text << head;
        out.head = text.str();
    }
    return out;
}

}  // namespace fernway::client
