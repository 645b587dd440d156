/*
 * Dials, then passes the connection through the layers in the order they were added, each working
 * on what the one before it returned.
 */
#include "client/outbound/outbound_pipeline.h"

namespace fernway::client {

boost::asio::awaitable<ConnResult> OutboundPipeline::open(const OutboundRequest& request) {
    auto conn = co_await dialer->dial(request);
    if (!conn) co_return conn;
    std::shared_ptr<transport::Conn> current = std::move(*conn);
    for (const auto& layer : layers) {
        // The layer gets a copy of the pointer, so current can still be closed here if it fails.
        auto next = co_await layer->apply(current, request);
        if (!next) {
            (void)current->Close();
            co_return next;
        }
        current = std::move(*next);
    }
    co_return current;
}

}  // namespace fernway::client
