// The request as it goes on the wire: the caller's method, headers and body, plus what every
// request to the back end carries (Host, Content-Length, Connection: close).
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "base/error.h"
#include "backend_client/http_client.h"
#include "backend_client/url.h"

namespace fernway::backend_client {

using WireRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Refuses a method or header name that is not an HTTP token and a header value with line breaks,
// which would let one header smuggle another.
base::Result<WireRequest> buildRequest(const HttpRequest& request, const Url& url);

}  // namespace fernway::backend_client
