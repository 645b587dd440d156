#include "client/outbound/vision_layer.h"

#include "base/log.h"

namespace fernway::client {

boost::asio::awaitable<ConnResult> VisionLayer::apply(std::shared_ptr<transport::Conn>, const OutboundRequest& request) {
    auto failure = base::errorf("mimicry profile {} is not available in this build", profile);
    base::logf("[VPN] ❌ Failed to connect to server: {}", failure);
    logEntry("error", fmt::format("Ошибка подключения к серверу: {}", failure), request.dest);
    co_return failure;
}

}  // namespace fernway::client
