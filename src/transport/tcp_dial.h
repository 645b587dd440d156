// The TCP part of a dial: "host:port" resolved and connected within a time limit.
#pragma once

#include <chrono>
#include <string_view>

#include "transport/conn.h"

namespace fernway::transport {

// Connects to `address` ("host:port", "[v6]:port") over `network` ("tcp", "tcp4" or "tcp6"),
// giving up after `timeout` or when `stop` is requested. TCP_NODELAY is set on success.
asio::awaitable<base::Result<tcp::socket>> connectTcp(std::stop_token stop, std::string_view network,
                                                      std::string_view address, std::chrono::nanoseconds timeout);

}  // namespace fernway::transport
