// One request's upstream: the dialer, then each layer in order. Built per request from the
// session's configuration and settings of the moment.
#pragma once

#include <memory>
#include <vector>

#include "client/outbound/outbound_layer.h"

namespace fernway::client {

class OutboundPipeline {
public:
    explicit OutboundPipeline(std::unique_ptr<OutboundDialer> first) : dialer(std::move(first)) {}

    OutboundPipeline& then(std::unique_ptr<OutboundLayer> layer) {
        layers.push_back(std::move(layer));
        return *this;
    }

    // The connection ready for the relay, or the first failure (with what was opened closed).
    boost::asio::awaitable<ConnResult> open(const OutboundRequest& request);

private:
    std::unique_ptr<OutboundDialer> dialer;
    std::vector<std::unique_ptr<OutboundLayer>> layers;
};

}  // namespace fernway::client
