// One query carried to a resolver the way any application's traffic goes: over a fresh TCP
// connection through the session's SOCKS5 listener (so routing decides its path), in DNS-over-TCP
// framing (a two-byte length, then the message). Nothing is reused between queries.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/error.h"

namespace fernway::client::dns {

struct Exchange {
    std::string socks5Host, socks5Port;  // the SOCKS5 listener; the host is an IP literal
    std::string resolver;                // "host:port" as the SOCKS5 request names it
    // The whole exchange, from connecting to the answer's last byte: a resolver that never answers
    // must not hold the query's task.
    std::chrono::steady_clock::duration limit;
};

// The answer without its length prefix. Runs on `executor`, which must be a strand or otherwise
// serialised: `stop` closes the connection through it.
boost::asio::awaitable<base::Result<std::vector<std::uint8_t>>> exchangeThroughSocks5(
    boost::asio::any_io_executor executor, Exchange exchange, std::span<const std::uint8_t> query,
    std::stop_token stop);

}  // namespace fernway::client::dns
