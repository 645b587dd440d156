/*
 * Builds an HTTPProxyBridge from the session's SOCKS5 address and stop token, starts it, and
 * passes stop on to it.
 */
#include "client/http_bridge/bridge_service.h"

#include "base/log.h"

namespace fernway::client {

base::Status HTTPBridgeService::start(SessionContext& session) {
    // Stored before Start, so after a failed start bridge() is still non-null and stop still
    // reaches it.
    running = std::make_unique<HTTPProxyBridge>(session.io, session.socks5Host, session.socks5Port, host, port,
                                                session.tasks.token());
    if (auto started = running->Start(); !started) return started.error();
    base::logf("[Client] HTTP proxy bridge started on {} (for Windows system proxy)", running->GetAddress());
    return {};
}

void HTTPBridgeService::stop() {
    // Null when start was not called; stop then does nothing.
    if (running) (void)running->Stop();
}

}  // namespace fernway::client
