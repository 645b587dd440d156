/*
 * Starts services in registration order and records those that succeeded, so that stopping can
 * walk the record backwards and pass over a service whose start failed.
 */
#include "client/session/session_services.h"

#include "base/log.h"

namespace fernway::client {

void SessionServices::startAll(SessionContext& session) {
    for (const auto& service : lifecycle) {
        if (auto status = service->start(session); !status) {
            base::logf("[Client] Warning: failed to start {}: {}", service->name(), status.error());
            continue;
        }
        started.push_back(service);
    }
}

void SessionServices::stopAll() {
    for (auto it = started.rbegin(); it != started.rend(); ++it) (*it)->stop();
    started.clear();
}

}  // namespace fernway::client
