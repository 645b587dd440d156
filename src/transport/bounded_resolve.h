// Name lookups that end at a deadline or a stop. The system resolver cannot be interrupted, so
// each lookup of a name runs on a thread of its own; when the caller stops waiting, that thread
// is left to finish by itself, never waited for. IP literals are never looked up.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"

namespace fernway::transport {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using ResolveFunction = std::function<base::Result<Endpoints>(const std::string& host, const std::string& port)>;

// The system resolver, blocking; errors read "lookup <host>: <reason>".
base::Result<Endpoints> systemResolve(const std::string& host, const std::string& port);

// The addresses of `host` (a literal's own at once), or "lookup <host>: i/o timeout" once
// `deadline` has passed, or "lookup <host>: operation was canceled" once `stop` is requested.
// The executor must run one handler at a time (an io_context's or a strand).
boost::asio::awaitable<base::Result<Endpoints>> resolveWithin(std::stop_token stop, std::string host, std::string port,
                                                              std::chrono::steady_clock::time_point deadline,
                                                              ResolveFunction resolve = systemResolve);

}  // namespace fernway::transport
