// The one rule for the App operations that front a service of the tunnel client. The page polls
// the getters whether or not a session is up, so they never fail for want of one: not connected,
// or a client without the service, reads as a neutral value. A setter changes a running session,
// so it fails with "VPN client is not connected", or with the service's own not-available text.
//
// `find` takes the client and returns a pointer to what the operation fronts (raw or shared;
// nullptr when the client lacks it); `read` and `change` receive that object.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>

#include "app/app.h"
#include "base/error.h"

namespace fernway::app {

class ServiceOperation {
public:
    template <class Find, class Read, class Neutral>
    static auto get(const App& app, Find find, Read read, Neutral neutral)
        -> decltype(read(*find(std::declval<client::Client&>()))) {
        std::shared_lock lock(app.mu);
        if (!app.isConnected || !app.vpnClient) return neutral;
        auto service = find(*app.vpnClient);
        if (!service) return neutral;
        return read(*service);
    }

    template <class Find, class Change>
    static base::Status set(App& app, std::string_view notAvailable, Find find, Change change) {
        std::unique_lock lock(app.mu);
        if (!app.isConnected || !app.vpnClient) return base::errorf("VPN client is not connected");
        auto service = find(*app.vpnClient);
        if (!service) return base::errorf("{}", notAvailable);
        return change(*service);
    }

    // For a saved setting that a running session takes up as well: without one, nothing to change.
    template <class Find, class Change>
    static base::Status apply(App& app, Find find, Change change) {
        std::unique_lock lock(app.mu);
        if (!app.isConnected || !app.vpnClient) return {};
        auto service = find(*app.vpnClient);
        if (!service) return {};
        return change(*service);
    }
};

}  // namespace fernway::app
