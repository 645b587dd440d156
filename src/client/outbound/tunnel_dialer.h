// The first stage of every tunnelled request: TCP and the camouflaged TLS handshake to the
// session's server (the entry node of a multi-hop route).
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "client/outbound/outbound_layer.h"
#include "client/session/connection_log_sink.h"
#include "reality/client.h"
#include "vless/header.h"

namespace fernway::client {

class TunnelDialer final : public OutboundDialer {
public:
    TunnelDialer(reality::Client& dialer, std::string serverAddress, std::optional<vless::MultihopInfo> nextHop,
                 const ConnectionLogSink& log, std::stop_token cancel)
        : reality(dialer), server(std::move(serverAddress)), next(std::move(nextHop)), logEntry(log), stop(std::move(cancel)) {}

    boost::asio::awaitable<ConnResult> dial(const OutboundRequest& request) override;

private:
    boost::asio::awaitable<ConnResult> connectToServer();

    reality::Client& reality;
    std::string server;
    std::optional<vless::MultihopInfo> next;
    const ConnectionLogSink& logEntry;
    std::stop_token stop;
};

}  // namespace fernway::client
