// A local service that lives as long as one tunnel session (a DNS forwarder, WebRTC protection,
// the HTTP bridge, ...): the session starts it after its listener is up and stops it before the
// session ends. A service that is not registered is simply absent.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "base/error.h"
#include "base/task_group.h"

namespace fernway::config {
struct ClientConfig;
}

namespace fernway::client {

// What a service receives from the session that runs it; valid during start only, so a service
// keeps what it needs (the loop and the task group outlive every service).
struct SessionContext {
    boost::asio::io_context& io;        // the session's loop; it runs until the session stops
    base::TaskGroup& tasks;             // spawn background work here: its token is the session's cancellation
    const config::ClientConfig& config;
    std::string socks5Host, socks5Port;  // the SOCKS5 listener actually bound
};

class SessionService {
public:
    virtual ~SessionService() = default;
    // Named in log lines.
    virtual std::string_view name() const = 0;
    // Called once the SOCKS5 listener is up. A failure is logged and the session goes on without
    // the service.
    virtual base::Status start(SessionContext& session) = 0;
    // Called when the session stops, after its cancellation was requested. Must not wait
    // unboundedly: tasks spawned into the session's group are waited for by the session itself.
    virtual void stop() = 0;
};

}  // namespace fernway::client
