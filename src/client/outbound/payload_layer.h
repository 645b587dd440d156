// Payload processing, the last layer: when the session's compressor or traffic obfuscator is
// on, upward writes go through them. Only tunnelled connections get it: a destination reached
// directly could not undo it. A connection whose request asked the server for chunks always gets
// it, since the server decodes its whole upward stream.
#pragma once

#include "client/outbound/processed_conn.h"
#include "client/outbound/outbound_layer.h"

namespace fernway::client {

class PayloadLayer final : public OutboundLayer {
public:
    PayloadLayer(std::shared_ptr<Compressor> compressor, std::shared_ptr<Obfuscator> obfuscator, bool chunkedStream)
        : compression(std::move(compressor)), obfuscation(std::move(obfuscator)), chunked(chunkedStream) {}

    // Whether either service is there and on.
    static bool wanted(const std::shared_ptr<Compressor>& compressor, const std::shared_ptr<Obfuscator>& obfuscator) {
        return (compressor && compressor->IsEnabled()) || (obfuscator && obfuscator->IsEnabled());
    }

    boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn> conn,
                                             const OutboundRequest& request) override {
        co_return std::make_shared<ProcessedConn>(std::move(conn), compression, obfuscation, request.dest, chunked);
    }

private:
    std::shared_ptr<Compressor> compression;
    std::shared_ptr<Obfuscator> obfuscation;
    bool chunked;
};

}  // namespace fernway::client
