// The HTTP proxy bridge as a session service: it listens once the SOCKS5 listener is up (so it
// forwards to the port actually bound) and closes with the session.
#pragma once

#include <memory>
#include <string>

#include "client/http_bridge/http_proxy_bridge.h"
#include "client/session/session_service.h"

namespace fernway::client {

class HTTPBridgeService final : public SessionService {
public:
    HTTPBridgeService(std::string listenHost, std::string listenPort)
        : host(std::move(listenHost)), port(std::move(listenPort)) {}

    std::string_view name() const override { return "HTTP proxy bridge"; }
    base::Status start(SessionContext& session) override;
    void stop() override;

    // Null until started.
    HTTPProxyBridge* bridge() { return running.get(); }

private:
    const std::string host, port;
    std::unique_ptr<HTTPProxyBridge> running;
};

}  // namespace fernway::client
