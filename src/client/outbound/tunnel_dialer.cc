/*
 * Opens the connection that a tunnelled request travels over. dial hands the work to
 * connectToServer, which makes one reality.Dial call to the session's server and returns either
 * the connection or a wrapped error. dial passes that result on unchanged and adds the log entry
 * that names the request's destination, since connectToServer doesn't know it.
 */
#include "client/outbound/tunnel_dialer.h"

#include "base/log.h"

namespace fernway::client {

boost::asio::awaitable<ConnResult> TunnelDialer::dial(const OutboundRequest& request) {
    auto conn = co_await connectToServer();
    if (!conn) {
        base::logf("[VPN] ❌ Failed to connect to server: {}", conn.error());
        logEntry("error", fmt::format("Ошибка подключения к серверу: {}", conn.error()), request.dest);
        co_return conn;
    }
    logEntry("info", "Успешно подключено к VPN серверу", request.dest);
    co_return conn;
}

boost::asio::awaitable<ConnResult> TunnelDialer::connectToServer() {
    // The next hop changes only what is logged. Both modes dial the same server, and nothing about
    // the exit node is sent from here.
    if (next) {
        base::logf("[VPN] 🔗 Multihop mode: Connecting to Entry Node: {}", server);
        base::logf("[VPN] 🔗 Entry Node will forward traffic to Exit Node: {}:{}", next->NextHopAddress,
                   next->NextHopPort);
        logEntry("info", fmt::format("🔗 Мультихоп: Подключение к Entry Node: {}", server));
        logEntry("info", fmt::format("🔗 Exit Node: {}:{}", next->NextHopAddress, next->NextHopPort));
    } else {
        base::logf("[VPN] ℹ️  Direct mode: Connecting to server: {} (bypassing routing rules)", server);
        logEntry("info", fmt::format("Инициализация подключения к серверу: {}", server));
    }
    logEntry("info", "Установка TCP соединения...");

    // Named, not temporaries: g++ 12 destroys some temporaries of a co_await expression twice.
    transport::DialContext context{stop, std::nullopt};
    std::string network = "tcp";
    auto conn = co_await reality.Dial(context, network, server);
    if (!conn) {
        base::logf("[VPN] ❌ Failed to connect to server: {}", conn.error());
        base::logf("[VPN] ⚠️  Server address: {}, error details: {}", server, conn.error());
        logEntry("error", fmt::format("Ошибка TCP подключения: {}", conn.error()));
        // The wrap puts the server address into the error, so dial's log lines and its caller see
        // which server failed.
        co_return base::wrapf(conn.error(), "failed to connect to VPN server {}", server);
    }
    logEntry("info", "TCP соединение установлено, выполнение TLS handshake...");
    base::logf("[VPN] ✅ Successfully connected to server, TLS handshake completed");
    logEntry("info", "TLS handshake успешно завершен");
    co_return conn;
}

}  // namespace fernway::client
