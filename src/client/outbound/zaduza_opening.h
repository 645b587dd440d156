// The Z-Aduza opening: one encrypted packet in place of the VLESS request header. The packet has
// no room for addons, so neither the multi-hop addon nor the chunk-framing request can travel.
#pragma once

#include "client/outbound/opening.h"

namespace fernway::client {

class ZAduzaOpening final : public Opening {
public:
    using Opening::Opening;

private:
    boost::asio::awaitable<base::Status> write(transport::Conn& conn, const OutboundRequest& request,
                                               const vless::RequestHeader& header) override;
};

}  // namespace fernway::client
