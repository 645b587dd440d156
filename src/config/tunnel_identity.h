// The values a tunnel client needs in parsed form, checked in a fixed order when the client
// is built from a configuration.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "config/client_config.h"
#include "config/key_pin.h"
#include "crypto/public_key.h"
#include "crypto/uuid.h"

namespace fernway::config {

struct TunnelIdentity {
    crypto::UUID UserID;
    crypto::PublicKey PublicKey{};
    std::vector<std::uint8_t> ShortID;
    // Zero when absent or unreadable (an unreadable one is logged and ignored).
    std::chrono::nanoseconds SNIRotateInterval{0};
    std::optional<KeyPin> PinnedPublicKey;  // none when the configuration gives none
    bool RequireKeyProof = false;           // security "reality"
};

// Fails with "invalid user ID: ...", "invalid reality public key: ...", "invalid short ID: ...",
// "invalid pinned public key: ..." or "invalid reality security: ...", the first that applies.
base::Result<TunnelIdentity> ParseTunnelIdentity(const ClientConfig& config);

}  // namespace fernway::config
