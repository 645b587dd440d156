// One request and its answer over one connection: dial the URL's host, TLS for https, write,
// read to the end of the body. Driven on the caller's private loop, bounded by the caller's timer.
#pragma once

#include <chrono>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "backend_client/http_client.h"
#include "backend_client/request_head.h"
#include "backend_client/url.h"
#include "base/error.h"

namespace fernway::backend_client {

// What the exchange works on, and what the deadline takes away from it.
struct Connection {
    Connection(boost::asio::io_context& io, boost::asio::ssl::context* tlsContext)
        : socket(io), tls(tlsContext) {}

    // The deadline passed: every pending step completes with an error, reported as a time-out.
    void abandon();
    // "<stage>: <reason>", or "<stage>: i/o timeout" once the deadline has passed.
    base::Error fail(std::string_view stage, const boost::system::error_code& ec) const;

    boost::asio::ip::tcp::socket socket;
    boost::asio::ssl::context* tls;  // null for plain http
    bool timedOut = false;
};

// The dial gives up at `deadline` by itself; the caller's timer abandons the rest at the same time.
boost::asio::awaitable<base::Result<HttpResponse>> exchange(Connection& connection, const Url& url,
                                                            WireRequest& request,
                                                            std::chrono::steady_clock::time_point deadline);

}  // namespace fernway::backend_client
