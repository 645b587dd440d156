// Name lookups that end at a deadline. The system resolver cannot be interrupted, so each lookup
// runs on a thread of its own; when the deadline passes the caller goes on and that thread is
// left to finish by itself, never waited for.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"

namespace fernway::backend_client {

using Endpoints = std::vector<boost::asio::ip::tcp::endpoint>;
using ResolveFunction = std::function<base::Result<Endpoints>(const std::string& host, const std::string& port)>;

// The system resolver; errors read "lookup <host>: <reason>".
base::Result<Endpoints> systemResolve(const std::string& host, const std::string& port);

// `resolve`'s answer, or "lookup <host>: i/o timeout" once `deadline` has passed.
base::Result<Endpoints> resolveBefore(const std::string& host, const std::string& port,
                                      std::chrono::steady_clock::time_point deadline,
                                      ResolveFunction resolve = systemResolve);

}  // namespace fernway::backend_client
