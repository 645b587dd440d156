// The step of the tunnel path that answers the local application: the SOCKS5 reply follows the
// outcome of building the upstream, so a reply of success always has a connection behind it.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "client/outbound/outbound_pipeline.h"
#include "transport/conn.h"

namespace fernway::client {

// Opens `pipeline` for `request` and replies on `local`: success and the upstream, or general
// failure and null. A success reply that cannot be sent closes the upstream and gives null.
boost::asio::awaitable<std::shared_ptr<transport::Conn>> openUpstream(OutboundPipeline& pipeline,
                                                                      const OutboundRequest& request,
                                                                      transport::Conn& local);

}  // namespace fernway::client
