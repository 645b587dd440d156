// The opening that names the destination to the server: the VLESS request header (with the
// multi-hop addon when a next hop is set), or the Z-Aduza packet in its place. The connection is
// ready once the opening is written; the server's response header is taken off the front of the
// downward stream as it arrives.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "client/session/connection_log_sink.h"
#include "client/outbound/outbound_layer.h"
#include "client/outbound/vless_response_conn.h"
#include "crypto/uuid.h"
#include "vless/header.h"

namespace fernway::client {

struct VlessOpeningSettings {
    crypto::UUID userID;
    std::string flow;
    std::optional<vless::MultihopInfo> next;
    // Open with a Z-Aduza packet in place of the request header.
    bool zaduza = false;
    // Ask the server to take the upward stream in compressed chunks (it announced that it can).
    bool chunked = false;
    // Given the response header's addons (a server's announcements).
    VlessResponseConn::AddonsReport onResponseAddons;
};

class VlessOpening final : public OutboundLayer {
public:
    VlessOpening(VlessOpeningSettings opening, const ConnectionLogSink& log, std::stop_token cancel)
        : settings(std::move(opening)), logEntry(log), stop(std::move(cancel)) {}

    boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn> conn,
                                             const OutboundRequest& request) override;

private:
    boost::asio::awaitable<base::Status> sendVlessRequest(transport::Conn& conn, const OutboundRequest& request);
    boost::asio::awaitable<base::Status> sendZAduzaRequest(transport::Conn& conn, const OutboundRequest& request,
                                                           const vless::RequestHeader& header);
    // Logs the response header's arrival, or its absence, for `dest`.
    VlessResponseConn::HeaderReport reportResponse(std::string dest) const;

    VlessOpeningSettings settings;
    const ConnectionLogSink& logEntry;
    std::stop_token stop;
};

}  // namespace fernway::client
