// Where one local request goes: refused, reached directly, or carried through the tunnel. The
// routing engine answers in its own texts; they are turned into a Route once, here, with the
// reason the log lines name.
#pragma once

#include <string>
#include <string_view>

#include "client/bypass_list.h"
#include "client/routing/routing_engine.h"
#include "client/session/connection_log_sink.h"

namespace fernway::client {

enum class Route { tunnel, direct, block };

enum class RouteReason {
    tunnelServerHost,  // the destination is the session's server, by name: never routed
    tunnelServerIP,    // the same, by address
    ruleDirect,        // the engine said "direct"
    ruleBlock,         // the engine said "block"
    ruleProxy,         // the engine said "proxy"
    byDefault,         // the engine said something else: the tunnel
    bypassList,        // tunnelled by the rules, but on the bypass list
};

struct RouteDecision {
    Route route;
    RouteReason reason;
    friend bool operator==(const RouteDecision&, const RouteDecision&) = default;
};

// The engine's outbound text as a decision.
RouteDecision fromOutbound(std::string_view outbound);

// The host part of the configuration's "server" ("host:port"), else the whole text, in an IP
// address's standard form when it is one.
std::string tunnelServerHost(const std::string& server);

struct RouteQuery {
    std::string_view host;        // as the local application named it
    std::string_view dest;        // "host:port", for the connection log
    std::string_view serverHost;  // tunnelServerHost of the configuration
};

// Decides for `query`, logging each step to the process log and to `log` as it is taken.
RouteDecision decideRoute(const RouteQuery& query, RoutingEngine& engine, const BypassList& bypass,
                          const ConnectionLogSink& log);

}  // namespace fernway::client
