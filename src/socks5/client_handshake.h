// The bridge's side of the SOCKS5 handshake with the local listener, on a connected stream.
#pragma once

#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "base/error.h"
#include "socks5/client_request.h"

namespace fernway::socks5 {

// Greeting, CONNECT for `target` and the reply. Every wait is bounded by the stream's own expiry,
// which the caller sets. The stream is closed when this fails.
boost::asio::awaitable<base::Status> socks5Connect(boost::beast::tcp_stream& stream, std::string_view target);

}  // namespace fernway::socks5
