/*
 * Turns configuration texts into typed values one at a time and returns at the first failure,
 * wrapped with the name of the field. The order of the steps therefore decides which error is seen
 * when several fields are wrong. The rotation interval is the exception: its failure is logged and
 * parsing goes on.
 */
#include "config/tunnel_identity.h"

#include "base/log.h"
#include "config/duration.h"
#include "config/short_id.h"

namespace fernway::config {

base::Result<TunnelIdentity> ParseTunnelIdentity(const ClientConfig& config) {
    TunnelIdentity identity;

    auto userId = crypto::ParseUUID(config.UserID);
    if (!userId) return base::wrapf(userId.error(), "invalid user ID");
    identity.UserID = *userId;

    auto publicKey = crypto::PublicKeyFromBase64(config.Reality.PublicKey);
    if (!publicKey) return base::wrapf(publicKey.error(), "invalid reality public key");
    identity.PublicKey = *publicKey;

    auto shortId = ScanShortID(config.Reality.ShortID);
    if (!shortId) return base::wrapf(shortId.error(), "invalid short ID");
    identity.ShortID = std::move(*shortId);

    // An empty text means no pin, so it must not reach ParseKeyPin, which would reject it.
    if (const auto& text = config.Reality.PinnedPublicKey; !text.empty()) {
        auto pin = ParseKeyPin(text);
        if (!pin) return base::wrapf(pin.error(), "invalid pinned public key");
        identity.PinnedPublicKey = *pin;
    }

    const std::string& security = config.Reality.Security;
    // The comparison is exact, so "Reality" is refused.
    if (security != "" && security != "reality" && security != "tls" && security != "none")
        return base::errorf("invalid reality security: {:?} is none of \"reality\", \"tls\", \"none\"", security);
    // "tls" and "none" are accepted but leave this false.
    identity.RequireKeyProof = security == "reality";

    // A text of "0" parses to the same zero that an absent one leaves.
    if (const auto& text = config.Reality.SNIRotateInterval; !text.empty()) {
        if (auto interval = ParseDuration(text))
            identity.SNIRotateInterval = *interval;
        else
            base::logf("[VPN] ⚠️  Warning: invalid SNIRotateInterval '{}', ignoring: {}", text, interval.error());
    }
    return identity;
}

}  // namespace fernway::config
