// The one TCP dial: a name looked up within the time limit (never past it, though the system
// resolver cannot be interrupted), then its addresses tried in order, all until a deadline or a
// stop. Every path uses it: the tunnel, the direct route, the HTTP bridge, the back-end client,
// the server pings and the pre-connect probe.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>
#include <variant>

#include "transport/conn.h"

namespace fernway::transport {

enum class IpFamily { any, v4, v6 };

// Why a dial failed, in parts, so that each caller words it as its users know it.
struct DialFailure {
    std::optional<base::Error> lookup;  // the name lookup's failure ("lookup <host>: ..."), when it ended there
    tcp::endpoint endpoint;             // otherwise the last address tried
    boost::system::error_code code;     // and the socket's error
    bool timedOut = false;              // the deadline passed first, in either step
    bool stopped = false;               // a stop was requested first, in either step
};

// A connected socket with TCP_NODELAY set, or why not. The executor must run one handler at a
// time (an io_context's or a strand).
asio::awaitable<std::variant<tcp::socket, DialFailure>> dialTcp(std::stop_token stop, IpFamily family, std::string host,
                                                                std::string port,
                                                                std::chrono::steady_clock::time_point deadline);

// Connects to `address` ("host:port", "[v6]:port") over `network` ("tcp", "tcp4" or "tcp6"),
// giving up after `timeout` or when `stop` is requested. Errors read "dial <network> <address>: "
// and then "i/o timeout", "operation was canceled", the lookup's error or the socket's.
asio::awaitable<base::Result<tcp::socket>> connectTcp(std::stop_token stop, std::string_view network,
                                                      std::string_view address, std::chrono::nanoseconds timeout);

}  // namespace fernway::transport
