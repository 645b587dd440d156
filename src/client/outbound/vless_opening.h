// The standard opening: the VLESS request header, written on its own under a write deadline.
#pragma once

#include "client/outbound/opening.h"

namespace fernway::client {

class VlessOpening final : public Opening {
public:
    using Opening::Opening;

private:
    boost::asio::awaitable<base::Status> write(transport::Conn& conn, const OutboundRequest& request,
                                               const vless::RequestHeader& header) override;
};

}  // namespace fernway::client
