/*
 * Runs a session that consists of the vod client alone: start connects its statistics to the
 * shared traffic totals and brings the tunnel up, and stop takes it down.
 */
#include "client/full_tunnel_session.h"

#include "base/log.h"
#include "vod/client.h"

namespace fernway::client {

FullTunnelSession::FullTunnelSession(ClientState& shared, SessionServices services, std::unique_ptr<vod::Client> tunnel)
    : state(shared), held(std::move(services)), vodClient(std::move(tunnel)) {}

// Here, where vod::Client is complete.
FullTunnelSession::~FullTunnelSession() = default;

// Every IPv4 packet of the machine takes the tunnel.
base::Status FullTunnelSession::start() {
    base::logf("vOD Client starting");
    base::logf("vOD Endpoint: {}", state.config.VOD.Endpoint);
    // Set before Start, so the handler is in place when the first figures arrive. It holds a
    // reference to state.traffic, which must outlive the client's use of it.
    vodClient->SetStatsHandler([&traffic = state.traffic](std::uint64_t sent, std::uint64_t received) {
        traffic.add(sent, received);
    });
    if (auto up = vodClient->Start(); !up) return base::wrapf(up.error(), "failed to start vod client");
    base::logf("[vOD] WireGuard tunnel established successfully");
    base::logf("[vOD] All traffic will be routed through WireGuard interface");
    return {};
}

void FullTunnelSession::stop() {
    vodClient->Stop();
    base::logf("Client stopped successfully");
}

}  // namespace fernway::client
