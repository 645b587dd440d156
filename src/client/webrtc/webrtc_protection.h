// WebRTC protection as a session service: SOCKS5 requests that look like WebRTC NAT traversal are
// refused in "block" mode, or take the tunnel like any other request in "route" mode (the default).
// The SOCKS5 front end asks it about every request before routing.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "client/session/session_service.h"

namespace fernway::client {

struct WebRTCProtectionStats {
    bool enabled = false;
    std::string mode;
    std::uint64_t connectionsBlocked = 0;
    // Route mode is the ordinary tunnel path and nothing detects leaks: both stay 0 for the page.
    std::uint64_t connectionsRouted = 0, leaksDetected = 0;
};

class WebRTCProtection final : public SessionService {
public:
    std::string_view name() const override { return "WebRTC protection"; }
    base::Status start(SessionContext&) override { return Enable(); }
    void stop() override { (void)Disable(); }

    base::Status Enable();
    base::Status Disable();
    bool IsEnabled() const;
    // "block" or "route" in any letter case; stored in lower case.
    base::Status SetMode(std::string_view mode);
    std::string GetMode() const;

    // Enabled, in block mode, and the request looks like WebRTC: counted and logged.
    bool BlockWebRTCConnection(std::string_view host, std::uint16_t port);
    WebRTCProtectionStats GetStats() const;

private:
    mutable std::shared_mutex mu;  // guards enabled and mode
    bool enabled = false;
    std::string mode = "route";
    std::atomic<std::uint64_t> connectionsBlocked{0};
};

}  // namespace fernway::client
