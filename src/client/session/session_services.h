// The services of one session by type: typed lookup for the code that uses them (the payload
// layer asks for the Compressor, the application for DNS protection), and start and stop in
// order for those that are SessionServices. Registration happens before the session starts.
#pragma once

#include <memory>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "client/session/session_service.h"

namespace fernway::client {

class SessionServices {
public:
    // Makes `service` what get<T>() returns; a second add of the same T replaces the first for
    // lookup. SessionServices are also started and stopped with the session.
    template <class T>
    void add(std::shared_ptr<T> service) {
        if constexpr (std::is_base_of_v<SessionService, T>) lifecycle.push_back(service);
        byType[std::type_index(typeid(T))] = std::move(service);
    }

    // The service registered as T, or null when the session has none.
    template <class T>
    std::shared_ptr<T> get() const {
        const auto found = byType.find(std::type_index(typeid(T)));
        return found == byType.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

    // In registration order; a service that fails to start is logged and left out.
    void startAll(SessionContext& session);
    // In reverse order, each started one once.
    void stopAll();

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> byType;
    std::vector<std::shared_ptr<SessionService>> lifecycle;
    std::vector<std::shared_ptr<SessionService>> started;
};

}  // namespace fernway::client
