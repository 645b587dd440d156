// Vision framing for a mimicry profile. Framing is not part of this build yet: a server that
// expects frames would fail later and less clearly on unframed bytes, so a profile other than
// "default" refuses the connection here, with the dial's own log lines.
#pragma once

#include <string>

#include "client/connection_log_sink.h"
#include "client/outbound/outbound_layer.h"

namespace fernway::client {

class VisionLayer final : public OutboundLayer {
public:
    VisionLayer(std::string mimicryProfile, const ConnectionLogSink& log)
        : profile(std::move(mimicryProfile)), logEntry(log) {}

    // Whether a profile asks for framing at all.
    static bool wanted(const std::string& profile) { return !profile.empty() && profile != "default"; }

    boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn> conn,
                                             const OutboundRequest& request) override;

private:
    std::string profile;
    const ConnectionLogSink& logEntry;
};

}  // namespace fernway::client
