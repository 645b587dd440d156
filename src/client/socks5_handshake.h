// The local application's SOCKS5 dialogue, up to the request: the greeting and its answer, then
// the CONNECT request, all within the handshake deadline, so that an application that connects
// and says nothing cannot hold its task for good. The reply is the caller's, once it knows the
// outcome.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

#include "base/error.h"
#include "socks5/server_dialogue.h"
#include "transport/conn.h"

namespace fernway::client {

// The destination asked for; the read deadline is cleared again on success.
boost::asio::awaitable<base::Result<socks5::Destination>> readSOCKS5Request(
    transport::Conn& local, std::chrono::steady_clock::duration deadline);

// The log line for a dialogue that failed: the deadline's own, or the parse failure.
void logHandshakeFailure(const base::Error& error);

}  // namespace fernway::client
