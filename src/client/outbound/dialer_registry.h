// The transports a tunnelled request's upstream can start with, by name. Each is a factory of
// OutboundDialers; a transport that runs over another (a WebSocket over camouflaged TLS, a second
// server reached through the first) makes its inner dialer through the registry it is given.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/outbound/outbound_layer.h"
#include "client/session/connection_log_sink.h"
#include "reality/client.h"
#include "vless/header.h"

namespace fernway::client {

// What a dialer of one request is made from.
struct DialerContext {
    reality::Client& camouflage;              // the session's camouflaged TLS dialer
    std::string server;                       // "host:port" of the session's server (the entry node)
    std::optional<vless::MultihopInfo> next;  // the exit node, when multi-hop
    const ConnectionLogSink& logEntry;
    std::stop_token stop;  // the session's cancellation
};

class DialerRegistry;
using DialerFactory =
    std::function<std::unique_ptr<OutboundDialer>(const DialerContext& context, const DialerRegistry& registry)>;

class DialerRegistry {
public:
    // A second add of the same name replaces the first.
    void add(std::string name, DialerFactory factory);
    // Fails with "unknown transport: NAME".
    base::Result<std::unique_ptr<OutboundDialer>> make(std::string_view name, const DialerContext& context) const;

private:
    std::map<std::string, DialerFactory, std::less<>> factories;
};

// The transport every session has, "tcp": TCP and the camouflaged TLS handshake (TunnelDialer).
inline constexpr std::string_view kTcpTransport = "tcp";

// A registry holding the built-in transports.
DialerRegistry standardTransports();

}  // namespace fernway::client
