// Vision framing for a mimicry profile: the connection is wrapped right after its TLS handshake,
// so everything after it, the VLESS headers included, travels in frames.
#pragma once

#include <string>

#include "client/outbound/outbound_layer.h"
#include "vision/enhanced_vision_conn.h"

namespace fernway::client {

class VisionLayer final : public OutboundLayer {
public:
    VisionLayer(std::string mimicryProfile, vision::Pacing pacing) : profile(std::move(mimicryProfile)), pace(pacing) {}

    // Whether a profile asks for framing at all.
    static bool wanted(const std::string& profile) { return !profile.empty() && profile != "default"; }

    boost::asio::awaitable<ConnResult> apply(std::shared_ptr<transport::Conn> conn,
                                             const OutboundRequest& request) override;

private:
    std::string profile;
    vision::Pacing pace;
};

}  // namespace fernway::client
