// The upstream connection of one tunnelled request is built as an ordered list of layers over a
// dialer: camouflaged TLS over TCP, then (vision framing), then the opening that names the
// destination (the VLESS header), then (payload processing). Each layer takes the connection
// built so far and hands on the same one or a wrapper; the relay sees only the result.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "transport/conn.h"

namespace fernway::client {

// The destination one upstream connection is built for.
struct OutboundRequest {
    std::string host;
    std::uint16_t port = 0;
    std::string dest;  // "host:port", as logs show it
};

using ConnResult = base::Result<std::shared_ptr<transport::Conn>>;

class OutboundDialer {
public:
    virtual ~OutboundDialer() = default;
    virtual boost::asio::awaitable<ConnResult> dial(const OutboundRequest& request) = 0;
};

class OutboundLayer {
public:
    virtual ~OutboundLayer() = default;
    // Logs its own failure; the pipeline closes the connection when a layer fails.
    virtual boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn> conn,
                                                     const OutboundRequest& request) = 0;
};

}  // namespace fernway::client
