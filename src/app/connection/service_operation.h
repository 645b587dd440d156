// The one rule for the operations that front a service of the running session. The page polls
// the getters whether or not a session is up, so they never fail for want of one: not connected,
// or a client without the service, reads as a neutral value. A setter changes a running session,
// so it fails with "VPN client is not connected", or with the service's own not-available text.
//
// `find` takes the client and returns a pointer to what the operation fronts (raw or shared;
// nullptr when the client lacks it); `read` and `change` receive that object. No lock is held
// while they run: the client they reach stays alive until they return.
#pragma once

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "app/connection/connection_controller.h"
#include "base/error.h"
#include "client/client.h"

namespace fernway::app {

class ServiceOperation {
public:
    template <class Find, class Read, class Neutral>
    static auto get(const ConnectionController& connection, Find find, Read read, Neutral neutral)
        -> decltype(read(*find(std::declval<client::Client&>()))) {
        const auto running = connection.session();
        if (!running) return neutral;
        auto service = find(*running);
        if (!service) return neutral;
        return read(*service);
    }

    template <class Find, class Change>
    static base::Status set(const ConnectionController& connection, std::string_view notAvailable, Find find,
                            Change change) {
        const auto running = connection.session();
        if (!running) return base::errorf("VPN client is not connected");
        auto service = find(*running);
        if (!service) return base::errorf("{}", notAvailable);
        return change(*service);
    }

    // For a saved setting that a running session takes up as well: without one, nothing to change.
    template <class Find, class Change>
    static base::Status apply(const ConnectionController& connection, Find find, Change change) {
        const auto running = connection.session();
        if (!running) return {};
        auto service = find(*running);
        if (!service) return {};
        return change(*service);
    }
};

// A service the session may run, found by its type, with the rule above and its not-available
// text: what every card of the security settings needs (a switch, a reading, a change).
template <class Service>
class FrontedService {
public:
    FrontedService(const ConnectionController& session, std::string_view unavailableText)
        : connection(session), notAvailable(unavailableText) {}

    bool enabled() const {
        return read([](Service& service) { return service.IsEnabled(); }, false);
    }
    base::Status setEnabled(bool on) const {
        return change([on](Service& service) -> base::Status {
            if constexpr (std::is_void_v<decltype(service.Enable())>) {
                on ? service.Enable() : service.Disable();
                return {};
            } else {
                return on ? service.Enable() : service.Disable();
            }
        });
    }
    template <class Read, class Neutral>
    auto read(Read reader, Neutral neutral) const {
        return ServiceOperation::get(connection, find, reader, std::move(neutral));
    }
    template <class Change>
    base::Status change(Change changer) const {
        return ServiceOperation::set(connection, notAvailable, find, changer);
    }
    template <class Change>
    base::Status applyIfRunning(Change changer) const {
        return ServiceOperation::apply(connection, find, changer);
    }
    // The running session's service itself, for work too slow to do while the caller waits on
    // anything else (a leak test).
    base::Result<std::shared_ptr<Service>> running() const {
        const auto session = connection.session();
        if (!session) return base::errorf("VPN client is not connected");
        auto service = find(*session);
        if (!service) return base::errorf("{}", notAvailable);
        return service;
    }

private:
    static std::shared_ptr<Service> find(client::Client& session) { return session.service<Service>(); }

    const ConnectionController& connection;
    const std::string_view notAvailable;
};

}  // namespace fernway::app
