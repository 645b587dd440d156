// The vOD full tunnel as a session: no listener, no local services started (those chosen are
// held, so the application's switches find them as before), only the vod client, whose
// once-a-second statistics flow into the Client's totals.
#pragma once

#include <memory>

#include "client/client_state.h"
#include "client/tunnel_session.h"

namespace fernway::vod {
class Client;
}

namespace fernway::client {

class FullTunnelSession final : public TunnelSession {
public:
    FullTunnelSession(ClientState& state, SessionServices services, std::unique_ptr<vod::Client> tunnel);
    ~FullTunnelSession() override;

    base::Status start() override;
    void stop() override;
    void wait() override {}
    bool isFullTunnel() const override { return true; }
    const SessionServices& services() const override { return held; }
    std::optional<boost::asio::ip::tcp::endpoint> listener() const override { return std::nullopt; }
    void closeListener() override {}

private:
    ClientState& state;
    SessionServices held;
    std::unique_ptr<vod::Client> vodClient;
};

}  // namespace fernway::client
