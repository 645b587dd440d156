// A small HTTP proxy on loopback for applications that speak only HTTP proxy (the system proxy
// setting points them here). Each CONNECT tunnel and each plain absolute-URI request is carried
// over a fresh connection to the session's SOCKS5 listener, whose routing then applies as for any
// SOCKS5 client. No routing, caching or authentication of its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "base/task_group.h"
#include "client/http_bridge/bridge_connection.h"
#include "transport/accept_loop.h"

namespace fernway::client {

class HTTPProxyBridge {
public:
    // Runs its tasks on `io`, which the owner keeps running until Stop has returned. `ctx` is the
    // session's cancellation: it ends the accept task and closes every bridged connection.
    // `deadline` bounds a client's request head and every idle wait after it.
    HTTPProxyBridge(boost::asio::io_context& io, std::string socks5Host, std::string socks5Port, std::string httpHost,
                    std::string httpPort, std::stop_token ctx,
                    std::chrono::steady_clock::duration deadline = std::chrono::seconds(60));
    ~HTTPProxyBridge();

    HTTPProxyBridge(const HTTPProxyBridge&) = delete;
    HTTPProxyBridge& operator=(const HTTPProxyBridge&) = delete;

    // Listens on the HTTP address, which must be a loopback address, and starts accepting.
    base::Status Start();
    // Closes the listener and waits up to 3 seconds for the accept and connection tasks.
    base::Status Stop();
    // The listen address; once started, with the port actually bound (port "0" asks for any).
    std::string GetAddress() const;
    bool IsRunning() const;

private:
    using Acceptor = boost::asio::ip::tcp::acceptor;

    base::Result<Acceptor> listen() const;
    std::string listenAddress() const;
    // The SOCKS5 listener's address when its host is an IP literal.
    std::optional<Acceptor::endpoint_type> socks5Endpoint() const;

    boost::asio::io_context& io;
    const std::string socks5Host, socks5Port, httpHost, httpPort;
    const std::chrono::steady_clock::duration deadline;
    // The accept task and every connection task, cancelled with the session; shared with the
    // accept task, which spawns into it and may outlive a timed-out Stop.
    const std::shared_ptr<base::TaskGroup> tasks;

    mutable std::shared_mutex mu;  // guards isRunning, listener and boundPort
    bool isRunning = false;
    std::shared_ptr<transport::ClosableAcceptor> listener;
    std::optional<unsigned short> boundPort;
};

}  // namespace fernway::client
