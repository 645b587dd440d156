// The development back end's HTTP side: plain HTTP/1.1 with keep-alive, one coroutine per
// connection, bounded requests, CORS for any origin, one log line per request.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api.h"

namespace fernway::backend {

// Accepts until the acceptor is closed.
boost::asio::awaitable<void> acceptClients(boost::asio::ip::tcp::acceptor& acceptor, Api& api);

}  // namespace fernway::backend
