// One client connection of the reference tunnel server: TLS, the VLESS request header or a
// Z-Aduza packet, a check of the user, the connection to the destination, the response header,
// then the relay.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "options.h"
#include "reality_gate.h"

namespace fernway::server {

// With `reality`, only a client that proves it knows the server's key gets TLS (reality_gate.h).
boost::asio::awaitable<void> serveTunnel(boost::asio::ip::tcp::socket socket, boost::asio::ssl::context& tls,
                                         const Options& options, const RealityServer* reality);

}  // namespace fernway::server
