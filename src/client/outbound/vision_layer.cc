#include "client/outbound/vision_layer.h"

namespace fernway::client {

boost::asio::awaitable<ConnResult> VisionLayer::apply(std::shared_ptr<transport::Conn> conn, const OutboundRequest&) {
    co_return std::shared_ptr<transport::Conn>(std::make_shared<vision::EnhancedVisionConn>(std::move(conn), profile, pace));
}

}  // namespace fernway::client
