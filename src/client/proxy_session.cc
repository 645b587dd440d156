// The listener and, for each local connection, the SOCKS5 dialogue, the route decision and the
// direct path; the tunnel path and the relay have files of their own.
#include "client/proxy_session.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include "base/log.h"
#include "client/device_info.h"
#include "client/socks5_handshake.h"
#include "client/webrtc/webrtc_protection.h"
#include "transport/host_port.h"
#include "transport/socket_conn.h"
#include "transport/tcp_dial.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The longest that stop waits for background tasks before it logs a warning and goes on.
constexpr auto kStopLimit = std::chrono::seconds(3);
constexpr unsigned kThreads = 2;
constexpr auto kDirectDialTimeout = std::chrono::seconds(10);
constexpr auto kKeepAlivePeriod = 30;  // seconds

// Makes the system notice a local peer that vanished silently: probes start after 30 idle seconds
// and repeat every 30. Failures are ignored because the connection works without the option.
void enableKeepAlive(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int period = kKeepAlivePeriod;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
}

base::Result<tcp::acceptor> listenOn(asio::io_context& io, const std::string& address) {
    const auto hostPort = transport::SplitHostPort(address);
    // A failed split is carried on as a failed port, so the single check of port below also guards
    // the use of hostPort.
    const auto port = hostPort ? transport::ParsePort(hostPort->port) : base::Result<std::uint16_t>(hostPort.error());
    boost::system::error_code ec;
    tcp::endpoint endpoint;
    if (!port) {
        ec = asio::error::invalid_argument;
    } else {
        auto ip = asio::ip::make_address(hostPort->host, ec);
        if (!ec) endpoint = tcp::endpoint(ip, *port);
    }
    tcp::acceptor acceptor(io);
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    // Has to come before bind to have an effect. It lets a restarted client take the port again
    // while old connections linger in TIME_WAIT.
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::Error(fmt::format("listen tcp {}: {}", address, ec.message()), ec);
    return acceptor;
}

void logPanic(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        base::logf("[VPN] Panic in handleSOCKS5: {}", e.what());
    }
}

}  // namespace

ProxySession::ProxySession(ClientState& shared, SessionServices services)
    : state(shared), serverHost(tunnelServerHost(shared.config.Server)), session(std::move(services)) {}

// The listener is bound first, so a bad or occupied address returns before any task is spawned or
// any service started.
base::Status ProxySession::start() {
    const auto& config = state.config;
    base::logf("Quillon Client starting");
    base::logf("Server: {}", config.Server);
    base::logf("Local SOCKS5: {}", config.LocalSocks5);
    auto listening = listenOn(session.io(), config.LocalSocks5);
    if (!listening) return base::wrapf(listening.error(), "failed to create SOCKS5 listener");
    auto closable = std::make_shared<transport::ClosableAcceptor>(std::move(*listening));
    // The endpoint is read and the shared pointer stored before closable is moved into the accept
    // loop; closeListener needs that stored copy.
    listenEndpoint = closable->localEndpoint();
    acceptor.store(closable);
    base::logf("SOCKS5 proxy listening on {}", config.LocalSocks5);
    (void)sendDeviceInfo();

    auto& tasks = session.tasks();
    transport::AcceptSettings accepting{
        .logFailure = [](const boost::system::error_code& ec) { base::logf("Accept error: {}", ec.message()); },
        .onServeFailure = logPanic};
    // The handler captures a bare this, so the tasks must be finished before the members they use
    // are destroyed.
    tasks.spawn(session.io().get_executor(),
                transport::acceptInto(std::move(closable), tasks, std::move(accepting),
                                      [this](Socket socket) { return handleSOCKS5(std::move(socket)); }));
    // The split can't fail here, since listenOn has already split the same text. The port comes
    // from the bound endpoint, so services get the number the socket really has.
    SessionContext context{session.io(), tasks, config, transport::SplitHostPort(config.LocalSocks5)->host,
                           std::to_string(listenEndpoint->port())};
    session.start(context, kThreads);
    return {};
}

void ProxySession::stop() {
    if (session.stop(kStopLimit))
        base::logf("Client stopped successfully");
    else
        base::logf("[Client] ⚠️  Warning: some background tasks did not finish in time, stopping anyway");
}

void ProxySession::closeListener() {
    // Before start has stored an acceptor the pointer is null, and the call does nothing.
    if (auto listening = acceptor.load()) listening->close();
}

// Takes one local connection from handshake to its end. The WebRTC check and the route decision
// come before any outgoing connection, and dispatch then answers the client or passes it to a path
// that does.
asio::awaitable<void> ProxySession::handleSOCKS5(Socket socket) {
    enableKeepAlive(socket);
    auto local = std::make_shared<transport::SocketConn>(std::move(socket));
    // Whatever happens, the local connection is closed when the handling ends.
    struct CloseAtEnd {
        std::shared_ptr<transport::SocketConn> conn;
        // A destructor also runs when an exception leaves the coroutine or its suspended frame is
        // destroyed, so these exits close the connection too.
        ~CloseAtEnd() { (void)conn->Close(); }
    } closeAtEnd{local};
    // Checked after the guard exists, so a connection accepted during shutdown is still closed.
    if (session.tasks().stopRequested()) co_return;

    auto destination = co_await readSOCKS5Request(*local, state.timings.handshakeTimeout);
    if (!destination) {
        logHandshakeFailure(destination.error());
        co_return;
    }
    const std::string dest = fmt::format("{}:{}", destination->host, destination->port);
    const auto& logEntry = state.logEntry;
    base::logf("[VPN] ⬆️  SOCKS5 request: {}", dest);
    logEntry("request", fmt::format("SOCKS5 request: {}", dest), dest);
    // Stands ahead of the route decision, so a blocked destination is refused even if the routing
    // rules would send it directly. A session without this service skips the check.
    if (auto webrtc = session.services().get<WebRTCProtection>();
        webrtc && webrtc->BlockWebRTCConnection(destination->host, destination->port)) {
        base::logf("[VPN] 🚫 WebRTC connection blocked: {}", dest);
        const auto refused = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(refused);
        co_return;
    }
    logEntry("info", fmt::format("Обработка запроса: {}", dest), dest);
    const auto decision = decideRoute({destination->host, dest, serverHost}, state.routing, state.bypass,
                                      state.logEntry);
    co_await dispatch(local, *destination, decision);
}

asio::awaitable<void> ProxySession::dispatch(LocalConn local, const socks5::Destination& destination,
                                             const RouteDecision& decision) {
    const std::string& host = destination.host;
    const std::string dest = fmt::format("{}:{}", host, destination.port);
    switch (decision.route) {
        case Route::block: {
            const auto failure = socks5::Reply(socks5::kGeneralFailure);
            (void)co_await local->Write(failure);
            co_return;
        }
        case Route::direct: co_await connectDirect(local, host, destination.port); co_return;
        case Route::tunnel: break;
    }
    // The handshake may have taken a while, so cancellation is checked again before a server
    // connection is begun. The client gets a failure reply here, not just a closed socket.
    if (session.tasks().stopRequested()) {
        base::logf("[VPN] ❌ Context cancelled before connecting to server");
        state.logEntry("error", "Подключение отменено", dest);
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(failure);
        co_return;
    }
    state.logEntry("info", fmt::format("Подключение к VPN серверу: {}", state.config.Server), dest);
    co_await tunnel(local, host, destination.port);
}

asio::awaitable<void> ProxySession::connectDirect(LocalConn local, const std::string& host, std::uint16_t port) {
    // Serves the log and the relay. A plain join turns host ::1 and port 80 into ::1:80, where
    // host and port run together, so the address to dial is built separately.
    const std::string dest = fmt::format("{}:{}", host, port);
    const std::string address = transport::JoinHostPort(host, port);
    // Named, not temporaries: g++ 12 destroys some temporaries of a co_await expression twice.
    const std::stop_token stop = session.tasks().token();
    // Ends after ten seconds at the latest or when the session is cancelled, so a silent
    // destination can't hold the task.
    auto socket = co_await transport::connectTcp(stop, "tcp", address, kDirectDialTimeout);
    if (!socket) {
        base::logf("[VPN] ❌ Failed to connect directly to {}: {}", dest, socket.error());
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(failure);
        co_return;
    }
    auto remote = std::make_shared<transport::SocketConn>(std::move(*socket));
    const auto success = socks5::Reply(socks5::kSucceeded);
    // Success is reported only once the remote side is connected, because the client may send data
    // as soon as it reads the reply. If the reply fails, remote must be closed here, as the guard
    // in handleSOCKS5 covers only local.
    if (auto replied = co_await local->Write(success); !replied) {
        base::logf("[VPN] ❌ Failed to send SOCKS5 reply: {}", replied.error());
        (void)remote->Close();
        co_return;
    }
    // Returns once the relay has ended. It has closed both connections by then, so the closes that
    // follow are repeats.
    co_await relay(local, remote, dest);
    (void)remote->Close();
}

}  // namespace fernway::client
