/*
 * Holds an on/off switch and a mode under a shared lock, and uses both to decide whether a request
 * is refused. Requests take the lock shared, so they do not hold each other up, while changes take
 * it exclusively. The count of refusals is atomic and is kept outside the lock.
 */
#include "client/webrtc/webrtc_protection.h"

#include <mutex>

#include "base/log.h"
#include "base/text.h"
#include "client/webrtc/webrtc_recognition.h"

namespace fernway::client {

base::Status WebRTCProtection::Enable() {
    std::unique_lock lock(mu);
    // Enabling twice succeeds without a second log line; Disable mirrors this.
    if (enabled) return {};
    enabled = true;
    base::logf("[WebRTCProtection] ✅ WebRTC protection enabled (mode: {})", mode);
    return {};
}

base::Status WebRTCProtection::Disable() {
    std::unique_lock lock(mu);
    if (!enabled) return {};
    enabled = false;
    base::logf("[WebRTCProtection] WebRTC protection disabled");
    return {};
}

bool WebRTCProtection::IsEnabled() const {
    std::shared_lock lock(mu);
    return enabled;
}

base::Status WebRTCProtection::SetMode(std::string_view wanted) {
    std::string lower = base::toLower(wanted);
    // Checked before locking, so a rejected value leaves the current mode untouched; "Block" is
    // accepted and stored as "block".
    if (lower != "block" && lower != "route") return base::errorf("mode must be 'block' or 'route'");
    std::unique_lock lock(mu);
    mode = std::move(lower);
    base::logf("[WebRTCProtection] Mode set to {}", mode);
    return {};
}

std::string WebRTCProtection::GetMode() const {
    std::shared_lock lock(mu);
    return mode;
}

bool WebRTCProtection::BlockWebRTCConnection(std::string_view host, std::uint16_t port) {
    {
        // The lock covers only the two settings and is released before name matching and logging.
        // A change made just afterwards applies from the next request.
        std::shared_lock lock(mu);
        if (!enabled || mode != "block") return false;
    }
    if (!webrtc::looksLikeWebRTC(host, port)) return false;
    ++connectionsBlocked;
    base::logf("[WebRTCProtection] 🚫 WebRTC connection blocked: {}:{}", host, port);
    return true;
}

WebRTCProtectionStats WebRTCProtection::GetStats() const {
    std::shared_lock lock(mu);
    WebRTCProtectionStats stats;
    stats.enabled = enabled;
    stats.mode = mode;
    stats.connectionsBlocked = connectionsBlocked;
    return stats;
}

}  // namespace fernway::client
