// What the bridge makes of one request head from a local application: where it goes, and for a
// plain (non-CONNECT) request, the head the destination receives. Pure, so it can be fed bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/error.h"

namespace fernway::client {

namespace http = boost::beast::http;

// A request line and headers larger than this are refused before they are buffered further.
inline constexpr std::uint32_t kMaxRequestHead = 8192;
// Response heads may carry large cookies; still bounded.
inline constexpr std::uint32_t kMaxResponseHead = 65536;
// Longer names do not fit the SOCKS5 request's one length byte.
inline constexpr std::size_t kMaxHostLength = 255;

// The bounds every request parser of the bridge works under. Bodies are streamed through a fixed
// buffer, never held whole, so their length needs no bound.
template <class Body>
void limitRequestParser(http::request_parser<Body>& parser) {
    parser.header_limit(kMaxRequestHead);
    parser.body_limit(boost::none);
}

struct ForwardTarget {
    std::string address;  // "host:port" asked of the SOCKS5 listener
    bool tunnel = false;  // CONNECT: after the 200 the bytes are carried unchanged
};

// Refuses request-smuggling shapes (Content-Length beside Transfer-Encoding, repeated or
// non-numeric lengths, codings other than a lone "chunked", several Host headers) and decides
// the target. A plain request is rewritten in place into what the destination receives:
// origin-form target, Host from the URL's authority, hop-by-hop headers dropped and
// "Connection: close", since the bridge carries one request per connection. An error's text is
// the message of the 400 answer.
base::Result<ForwardTarget> prepareRequest(http::request_header<>& head);

// Drops the headers that concern only one hop: the fixed list, and those that Connection names.
// Framing headers stay whatever Connection says, so a body is never left without its length.
void dropHopByHopFields(http::fields& fields);

// Marks a message as the last on its connection. A field named "close" goes too, since the
// Connection header now names it and the next hop would drop it anyway.
void closeAfterThisMessage(http::fields& fields);

struct RewrittenRequest {
    ForwardTarget target;
    std::string head;  // the head as written to the destination (plain requests), else empty
};

// The bridge's own answer: status line with the standard reason, a plain-text body.
std::string errorResponse(unsigned status, std::string_view message);

// prepareRequest on a whole head given as bytes, parsed under the same bounds as on a socket.
base::Result<RewrittenRequest> rewriteRequestHead(std::span<const std::uint8_t> bytes);

}  // namespace fernway::client
