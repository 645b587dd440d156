// How one tunnelled request's upstream is put together from the session's settings of the
// moment: the transport by name, vision framing for a mimicry profile, the VLESS or the Z-Aduza
// opening, and payload processing when compression or obfuscation is on.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "client/compression/compressor.h"
#include "client/obfuscation/obfuscator.h"
#include "client/outbound/dialer_registry.h"
#include "client/outbound/outbound_pipeline.h"
#include "crypto/uuid.h"
#include "vision/enhanced_vision_conn.h"
#include "vless/header.h"

namespace fernway::client {

struct PipelineSettings {
    std::string transport{kTcpTransport};
    std::string server;  // "host:port"
    std::optional<vless::MultihopInfo> next;
    std::string mimicryProfile;  // empty or "default": no framing
    vision::Pacing pacing = vision::Pacing::on;
    crypto::UUID userID;
    std::string flow;
    bool zaduza = false;  // the Z-Aduza packet in place of the VLESS request header
    // The session's, when it has them.
    std::shared_ptr<Compressor> compressor;
    std::shared_ptr<Obfuscator> obfuscator;
};

// Fails only when the transport is not in `transports`.
base::Result<OutboundPipeline> buildPipeline(const DialerRegistry& transports, reality::Client& camouflage,
                                             PipelineSettings settings, const ConnectionLogSink& log,
                                             std::stop_token stop);

}  // namespace fernway::client
