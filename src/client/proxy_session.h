// The local proxies as a session: the SOCKS5 listener, the services chosen for it, and for each
// local connection the dialogue, the route decision and then a direct connection or the
// outbound pipeline, and the relay.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "client/client_state.h"
#include "client/outbound/dialer_registry.h"
#include "client/outbound/outbound_pipeline.h"
#include "client/route_decision.h"
#include "client/session/session.h"
#include "client/tunnel_session.h"
#include "socks5/server_dialogue.h"
#include "transport/accept_loop.h"

namespace fernway::client {

class ProxySession final : public TunnelSession {
public:
    ProxySession(ClientState& state, SessionServices services);

    base::Status start() override;
    void stop() override;
    void wait() override { session.tasks().wait(); }
    bool isFullTunnel() const override { return false; }
    const SessionServices& services() const override { return session.services(); }
    std::optional<boost::asio::ip::tcp::endpoint> listener() const override { return listenEndpoint; }
    // Closes at once, whether or not the loop still runs.
    void closeListener() override;

private:
    using Socket = boost::asio::ip::tcp::socket;
    using LocalConn = std::shared_ptr<transport::Conn>;

    boost::asio::awaitable<void> handleSOCKS5(Socket socket);
    boost::asio::awaitable<void> dispatch(LocalConn local, const socks5::Destination& destination,
                                          const RouteDecision& decision);
    boost::asio::awaitable<void> connectDirect(LocalConn local, const std::string& host, std::uint16_t port);
    // The tunnel path (tunnel_path.cc).
    boost::asio::awaitable<void> tunnel(LocalConn local, const std::string& host, std::uint16_t port);
    base::Result<OutboundPipeline> outboundPipeline();
    // Copies both ways until the relay ends, then counts and logs its traffic (relay.cc).
    boost::asio::awaitable<void> relay(LocalConn local, std::shared_ptr<transport::Conn> remote, std::string dest);

    ClientState& state;
    const DialerRegistry transports = standardTransports();
    const std::string serverHost;
    std::atomic<std::shared_ptr<transport::ClosableAcceptor>> acceptor;  // set once by start
    std::optional<boost::asio::ip::tcp::endpoint> listenEndpoint;        // set once by start
    // The loop, the one task group whose token is the session's cancellation, and the services.
    // Last, so that the tasks it still holds go before what they use.
    Session session;
};

}  // namespace fernway::client
