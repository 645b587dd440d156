// The development back end's HTTP side: plain HTTP/1.1 with keep-alive, one coroutine per
// connection, bounded requests, CORS for any origin, one log line per request.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "api.h"
#include "base/task_group.h"
#include "transport/accept_loop.h"

namespace fernway::backend {

// Accepts until the acceptor is closed, each client served by a task of `connections`.
boost::asio::awaitable<void> acceptClients(std::shared_ptr<transport::ClosableAcceptor> acceptor,
                                           base::TaskGroup& connections, Api& api);

}  // namespace fernway::backend
