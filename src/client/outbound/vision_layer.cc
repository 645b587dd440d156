/*
 * Wraps the connection in a framing one that takes over the pointer; nothing is sent here and no
 * error is returned.
 */
#include "client/outbound/vision_layer.h"

#include "base/log.h"

namespace fernway::client {

boost::asio::awaitable<ConnResult> VisionLayer::apply(std::shared_ptr<transport::Conn> conn, const OutboundRequest&) {
    base::logf("[VPN] 🎭 Applying mimicry profile: {}", profile);
    co_return std::shared_ptr<transport::Conn>(std::make_shared<vision::EnhancedVisionConn>(std::move(conn), profile, pace));
}

}  // namespace fernway::client
