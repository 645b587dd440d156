// The kind of session a Client runs, chosen when it is built from the configuration: the local
// proxies (a SOCKS5 listener, its services and the outbound pipeline of each request) or the
// full tunnel that carries every packet of the machine. The Client forwards its life cycle here.
#pragma once

#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "client/session/session_services.h"

namespace fernway::client {

class TunnelSession {
public:
    virtual ~TunnelSession() = default;

    // Brings the session up; fails when its listener or its tunnel cannot be opened.
    virtual base::Status start() = 0;
    // Bounded; logs how the session ended. Called once, after a successful start.
    virtual void stop() = 0;
    // Until every background task has ended.
    virtual void wait() = 0;
    virtual bool isFullTunnel() const = 0;
    // The services whoever built the session chose; a kind that runs none still holds them.
    virtual const SessionServices& services() const = 0;
    // The SOCKS5 listener's address once started; none without a listener.
    virtual std::optional<boost::asio::ip::tcp::endpoint> listener() const = 0;
    // Stops accepting local connections, from any thread; nothing without a listener.
    virtual void closeListener() = 0;
};

}  // namespace fernway::client
