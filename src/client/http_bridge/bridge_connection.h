// One local application's connection to the bridge, from its request to its end.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace fernway::client {

struct BridgeSettings {
    std::string socks5Address;  // joined "host:port" of the local SOCKS5 listener
    // The bridge's and the SOCKS5 listener's own addresses: a request for them is refused.
    std::vector<boost::asio::ip::tcp::endpoint> ownListeners;
    // How long a client may take to send its request head, and how long any later read or
    // write may stay idle before the connection is cut.
    std::chrono::steady_clock::duration deadline = std::chrono::seconds(60);
    std::chrono::steady_clock::duration dialTimeout = std::chrono::seconds(10);
    std::stop_token stop;  // the session's cancellation: closes the connection
};

// Serves `client` until its request is answered or its tunnel ends; closes it on every way out.
// Runs on the socket's executor, which must be a strand when the io_context has several threads.
boost::asio::awaitable<void> serveBridgeConnection(boost::asio::ip::tcp::socket client, BridgeSettings settings);

}  // namespace fernway::client
