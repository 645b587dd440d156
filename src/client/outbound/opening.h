// The layer that names the destination to the server. Two openings take its place in a pipeline,
// one or the other: the VLESS request header (vless_opening.h) and the Z-Aduza packet
// (zaduza_opening.h). Both build the request header first (with the multi-hop addon when a next
// hop is set) and leave the server's VLESS response header to be taken off the front of the
// downward stream as it arrives: the server answers with it after either opening.
#pragma once

#include <optional>
#include <stop_token>
#include <string>

#include "client/outbound/outbound_layer.h"
#include "client/outbound/vless_response_conn.h"
#include "client/session/connection_log_sink.h"
#include "crypto/uuid.h"
#include "vless/header.h"

namespace fernway::client {

struct OpeningSettings {
    crypto::UUID userID;
    std::string flow;
    std::optional<vless::MultihopInfo> next;
    // Ask the server to take the upward stream in compressed chunks (it announced that it can).
    bool chunked = false;
    // Given the response header's addons (a server's announcements).
    VlessResponseConn::AddonsReport onResponseAddons{};
};

class Opening : public OutboundLayer {
public:
    Opening(OpeningSettings opening, const ConnectionLogSink& log, std::stop_token cancel)
        : settings(std::move(opening)), logEntry(log), stop(std::move(cancel)) {}

    boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn> conn,
                                             const OutboundRequest& request) final;

protected:
    // Five seconds from now: how long an opening may take to be written.
    static transport::Deadline inHeaderTime();

    // Puts the opening on the wire for `header`, the request this connection makes.
    virtual boost::asio::awaitable<base::Status> write(transport::Conn& conn, const OutboundRequest& request,
                                                       const vless::RequestHeader& header) = 0;

    const OpeningSettings settings;
    const ConnectionLogSink& logEntry;

private:
    base::Result<vless::RequestHeader> requestHeader(const OutboundRequest& request) const;
    boost::asio::awaitable<base::Status> send(transport::Conn& conn, const OutboundRequest& request);
    // Logs the response header's arrival, or its absence, for `dest`.
    VlessResponseConn::HeaderReport reportResponse(std::string dest) const;

    std::stop_token stop;
};

}  // namespace fernway::client
