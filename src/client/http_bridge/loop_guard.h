// Keeps the bridge from forwarding to itself. A request for the bridge's own address (or the
// SOCKS5 listener's) would be carried out through the listener, routed direct and arrive here
// again, over and over, until descriptors run out; a page's script can ask for one.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/fields.hpp>

namespace fernway::client {

// True when a connection to host:port would reach one of `listeners`: the same address, any
// loopback form (127.0.0.1, ::1, "localhost") of a loopback or wildcard listener, or the
// unspecified address, which the system connects to this machine.
bool reachesListener(std::string_view host, unsigned short port,
                     std::span<const boost::asio::ip::tcp::endpoint> listeners);

// The Via token this process adds to what it forwards, with a value drawn once per process.
const std::string& forwardMark();

// True when `fields` carry this process's mark, so the request has been through this bridge.
bool carriesForwardMark(const boost::beast::http::fields& fields);

// Adds this process's mark to a request about to be forwarded.
void addForwardMark(boost::beast::http::fields& fields);

}  // namespace fernway::client
