/*
 * Settles how one local request travels by putting it to up to three checks in turn: the session's
 * own server, the routing engine and the bypass list. decideRoute asks tunnelServer first and
 * turns to the engine only when that gives no answer; fromOutbound then maps the engine's text to
 * a decision. logDecision writes each decision out before the next check can replace it. No state
 * is kept here between calls.
 */
#include "client/route_decision.h"

#include <optional>

#include <fmt/format.h>

#include "base/ip.h"
#include "base/log.h"
#include "transport/host_port.h"

namespace fernway::client {
namespace {

// The session's own server is reached through the tunnel whatever the rules say.
std::optional<RouteDecision> tunnelServer(const RouteQuery& query, const std::optional<base::IPBytes>& hostIP) {
    // Without this test an empty host would equal an empty server name and be taken for the
    // server.
    if (query.serverHost.empty()) return std::nullopt;
    if (query.host == query.serverHost) return RouteDecision{Route::tunnel, RouteReason::tunnelServerHost};
    const auto serverIP = base::parseIP(query.serverHost);
    // Comparing parsed bytes catches another spelling of the same address: 0:0:0:0:0:0:0:1 equals
    // ::1 here although the texts differ.
    if (hostIP && serverIP && *hostIP == *serverIP) return RouteDecision{Route::tunnel, RouteReason::tunnelServerIP};
    return std::nullopt;
}

// Both server cases give the connection log the same text, so only the process log tells a match
// by name from one by address.
void logDecision(const RouteDecision& decision, const RouteQuery& query, const ConnectionLogSink& log) {
    const std::string_view host = query.host;
    switch (decision.reason) {
        case RouteReason::tunnelServerHost:
            base::logf("[Routing] ⚠️  Skipping routing for VPN server host: {}", host);
            log("info", fmt::format("Пропуск маршрутизации для VPN сервера: {}", host), query.dest);
            break;
        case RouteReason::tunnelServerIP:
            base::logf("[Routing] ⚠️  Skipping routing for VPN server IP: {}", host);
            log("info", fmt::format("Пропуск маршрутизации для VPN сервера: {}", host), query.dest);
            break;
        case RouteReason::ruleDirect:
            base::logf("[Routing] ➡️ Direct: {}", host);
            log("info", fmt::format("Прямое подключение: {}", host), query.dest);
            break;
        case RouteReason::ruleBlock:
            base::logf("[Routing] 🛑 Blocked: {}", host);
            log("error", fmt::format("Заблокировано: {}", host), query.dest);
            break;
        case RouteReason::ruleProxy:
            base::logf("[Routing] 🛡️ VPN: {}", host);
            log("info", fmt::format("Маршрут через VPN: {}", host), query.dest);
            break;
        case RouteReason::byDefault:
            base::logf("[Routing] 🛡️ VPN (default): {}", host);
            log("info", fmt::format("Маршрут через VPN (по умолчанию): {}", host), query.dest);
            break;
        // Written to the process log alone; decideRoute has already logged the tunnel decision
        // that this one replaces.
        case RouteReason::bypassList: base::logf("[VPN] 🚫 Bypassing VPN for {} (direct connection)", host); break;
    }
}

}  // namespace

// The comparison is exact, so "Direct" or an empty text ends in the tunnel with reason byDefault.
RouteDecision fromOutbound(std::string_view outbound) {
    if (outbound == "direct") return {Route::direct, RouteReason::ruleDirect};
    if (outbound == "block") return {Route::block, RouteReason::ruleBlock};
    if (outbound == "proxy") return {Route::tunnel, RouteReason::ruleProxy};
    return {Route::tunnel, RouteReason::byDefault};
}

std::string tunnelServerHost(const std::string& server) {
    if (auto hostPort = transport::SplitHostPort(server)) return hostPort->host;
    if (auto ip = base::parseIP(server)) return base::formatIP(*ip);
    return server;
}

RouteDecision decideRoute(const RouteQuery& query, RoutingEngine& engine, const BypassList& bypass,
                          const ConnectionLogSink& log) {
    log("info", fmt::format("Проверка маршрутизации для: {} (сервер: {})", query.host, query.serverHost), query.dest);
    const auto hostIP = base::parseIP(query.host);
    auto decision = tunnelServer(query, hostIP);
    if (!decision) {
        log("info", fmt::format("Определение маршрута для: {}", query.host), query.dest);
        // An IP literal is passed without its text, so Resolve keys its cache by the formatted
        // address and all spellings of one address share an entry.
        decision = fromOutbound(engine.Resolve(hostIP ? std::string_view() : query.host, hostIP));
    }
    logDecision(*decision, query, log);
    // Only a tunnelled request is checked, so a blocked host stays blocked even when the bypass
    // list names it.
    if (decision->route == Route::tunnel && bypass.shouldBypass(query.host)) {
        decision = RouteDecision{Route::direct, RouteReason::bypassList};
        logDecision(*decision, query, log);
    }
    return *decision;
}

}  // namespace fernway::client
