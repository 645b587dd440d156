// One local connection: the SOCKS5 dialogue, the routing decision and the direct path.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/io_errors.h"
#include "base/ip.h"
#include "base/log.h"
#include "client/client.h"
#include "client/webrtc/webrtc_protection.h"
#include "transport/host_port.h"
#include "transport/socket_conn.h"
#include "socks5/server_dialogue.h"
#include "transport/tcp_dial.h"

namespace fernway::client {
namespace {

// Limits only connectDirect's dial; the handshake has its own handshakeTimeout.
constexpr auto kDirectDialTimeout = std::chrono::seconds(10);
constexpr auto kKeepAlivePeriod = 30;  // seconds

// Best effort: an error of the first option lands in `ignored` and the results of the other two
// are dropped, so a socket that refuses them is still served. With a period of 30, probing starts
// after 30 idle seconds and repeats every 30 while unanswered.
void enableKeepAlive(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    const int period = kKeepAlivePeriod;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
}

// Only the log text differs between a silent application and a malformed message; in both cases
// the caller closes without sending a SOCKS5 reply.
void logHandshakeFailure(const base::Error& error) {
    if (base::isTimeout(error.code()))
        base::logf("[VPN] SOCKS5 handshake not finished in time: closing the connection");
    else
        base::logf("Failed to parse SOCKS5 request: {}", error);
}

}  // namespace

// Reduces the configured server to the form handleSOCKS5 compares with a requested host:
// "vpn.example.com:443" becomes "vpn.example.com". A bare IP goes through parsing and formatting
// to get one spelling, and anything else is returned unchanged.
std::string Client::serverHost() const {
    if (auto hostPort = transport::SplitHostPort(config.Server)) return hostPort->host;
    if (auto ip = base::parseIP(config.Server)) return base::formatIP(*ip);
    return config.Server;
}

// Each parsed request must get exactly one SOCKS5 reply. This method writes it only on the paths
// it ends itself (WebRTC refusal, block, stop); connectDirect and tunnel write their own, so
// nothing may be replied before handing over to them.
asio::awaitable<void> Client::handleSOCKS5(tcp::socket socket) {
    enableKeepAlive(socket);
    auto local = std::make_shared<transport::SocketConn>(std::move(socket));
    // Whatever happens, the local connection is closed when the handling ends.
    struct CloseAtEnd {
        // Shares ownership, so the connection still exists when the destructor runs, on every
        // co_return as well as on an exception.
        std::shared_ptr<transport::SocketConn> conn;
        ~CloseAtEnd() { (void)conn->Close(); }
    } closeAtEnd{local};
    // Checked after the guard is in place, so that this early return closes the socket too.
    if (session.tasks().stopRequested()) co_return;

    // A local application that connects and says nothing would otherwise hold its task for good.
    (void)local->SetReadDeadline(std::chrono::steady_clock::now() + handshakeTimeout);
    // Both handshake messages reuse this buffer, each parsed only up to the count its read
    // returned. The deadline above is one point in time for both reads, not restarted between
    // them, and is cleared after parsing so that it cannot cut off a long, quiet relay.
    std::array<std::uint8_t, socks5::kReadSize> buffer;
    auto greeting = co_await local->Read(buffer);
    // Folds a failed read, a rejected greeting and, below, a failed write into one status, so that
    // they share a single exit.
    base::Status greeted = greeting ? socks5::CheckGreeting(std::span(buffer.data(), *greeting)) : greeting.error();
    if (greeted) {
        auto replied = co_await local->Write(socks5::kMethodReply);
        if (!replied) greeted = replied.error();
    }
    if (!greeted) {
        logHandshakeFailure(greeted.error());
        co_return;
    }
    auto read = co_await local->Read(buffer);
    auto destination = read ? socks5::ParseRequest(std::span(buffer.data(), *read))
                            : base::Result<socks5::Destination>(read.error());
    if (!destination) {
        logHandshakeFailure(destination.error());
        co_return;
    }
    (void)local->SetReadDeadline(std::nullopt);
    const std::string& host = destination->host;
    const std::uint16_t port = destination->port;
    const std::string dest = fmt::format("{}:{}", host, port);

    base::logf("[VPN] ⬆️  SOCKS5 request: {}", dest);
    logEntry("request", fmt::format("SOCKS5 request: {}", dest), dest);
    // A session without this service gives null and the request passes. Asking before routing
    // means that a blocked request is refused even where a rule would have sent it direct.
    if (auto webrtc = service<WebRTCProtection>(); webrtc && webrtc->BlockWebRTCConnection(host, port)) {
        base::logf("[VPN] 🚫 WebRTC connection blocked: {}", dest);
        const auto refused = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(refused);
        co_return;
    }
    logEntry("info", fmt::format("Обработка запроса: {}", dest), dest);

    const std::string server = serverHost();
    logEntry("info", fmt::format("Проверка маршрутизации для: {} (сервер: {})", host, server), dest);
    const auto hostIP = base::parseIP(host);
    const auto serverIP = base::parseIP(server);
    bool isServer = false;
    // The text comparison catches names and identical spellings; the comparison of parsed
    // addresses catches one IP written in two ways. An empty server matches nothing.
    if (!server.empty() && host == server) {
        base::logf("[Routing] ⚠️  Skipping routing for VPN server host: {}", host);
        isServer = true;
    } else if (!server.empty() && hostIP && serverIP && *hostIP == *serverIP) {
        base::logf("[Routing] ⚠️  Skipping routing for VPN server IP: {}", host);
        isServer = true;
    }
    // A request for the VPN server itself skips the routing rules, but still passes the
    // shouldBypass check below.
    if (isServer) {
        logEntry("info", fmt::format("Пропуск маршрутизации для VPN сервера: {}", host), dest);
    } else {
        logEntry("info", fmt::format("Определение маршрута для: {}", host), dest);
        const std::string outbound = routingEngine->Resolve(hostIP ? std::string_view() : std::string_view(host), hostIP);
        if (outbound == "direct") {
            base::logf("[Routing] ➡️ Direct: {}", host);
            logEntry("info", fmt::format("Прямое подключение: {}", host), dest);
            co_await connectDirect(local, host, port);
            co_return;
        }
        if (outbound == "block") {
            base::logf("[Routing] 🛑 Blocked: {}", host);
            logEntry("error", fmt::format("Заблокировано: {}", host), dest);
            const auto failure = socks5::Reply(socks5::kGeneralFailure);
            (void)co_await local->Write(failure);
            co_return;
        }
        // An outbound other than "direct" and "block" continues towards the tunnel, even an
        // unknown one; this branch changes only the log text.
        if (outbound == "proxy") {
            base::logf("[Routing] 🛡️ VPN: {}", host);
            logEntry("info", fmt::format("Маршрут через VPN: {}", host), dest);
        } else {
            base::logf("[Routing] 🛡️ VPN (default): {}", host);
            logEntry("info", fmt::format("Маршрут через VPN (по умолчанию): {}", host), dest);
        }
    }

    // A second way to the direct path, applied after routing: it overrides a "proxy" result and
    // also covers the server host, which skipped the rules.
    if (shouldBypass(host)) {
        base::logf("[VPN] 🚫 Bypassing VPN for {} (direct connection)", host);
        co_await connectDirect(local, host, port);
        co_return;
    }
    // The stop may have been requested during the handshake, so it is checked again before any
    // upstream work begins.
    if (session.tasks().stopRequested()) {
        base::logf("[VPN] ❌ Context cancelled before connecting to server");
        logEntry("error", "Подключение отменено", dest);
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(failure);
        co_return;
    }
    logEntry("info", fmt::format("Подключение к VPN серверу: {}", config.Server), dest);
    co_await tunnel(local, host, port);
}

// Dials first and replies afterwards, so that the application hears success only once a remote
// connection exists.
asio::awaitable<void> Client::connectDirect(std::shared_ptr<transport::Conn> local, const std::string& host,
                                            std::uint16_t port) {
    const std::string dest = fmt::format("{}:{}", host, port);
    const std::string address = transport::JoinHostPort(host, port);
    // Named, not temporaries: g++ 12 destroys some temporaries of a co_await expression twice.
    const std::stop_token stop = session.tasks().token();
    auto socket = co_await transport::connectTcp(stop, "tcp", address, kDirectDialTimeout);
    if (!socket) {
        base::logf("[VPN] ❌ Failed to connect directly to {}: {}", dest, socket.error());
        const auto failure = socks5::Reply(socks5::kGeneralFailure);
        (void)co_await local->Write(failure);
        co_return;
    }
    // This method closes `remote` itself on both exits below; `local` is left to the guard in
    // handleSOCKS5.
    auto remote = std::make_shared<transport::SocketConn>(std::move(*socket));
    const auto success = socks5::Reply(socks5::kSucceeded);
    if (auto replied = co_await local->Write(success); !replied) {
        base::logf("[VPN] ❌ Failed to send SOCKS5 reply: {}", replied.error());
        (void)remote->Close();
        co_return;
    }
    co_await relay(local, remote, dest);
    (void)remote->Close();
}

}  // namespace fernway::client
