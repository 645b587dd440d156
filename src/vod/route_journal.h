// The full tunnel's routes, each written to a small state file before it is added, so that a start
// after a crash can take away what the crashed run left behind and the machine never keeps routes
// into an interface that no longer carries anything.
#pragma once

#include <filesystem>
#include <variant>
#include <vector>

#include "base/error.h"
#include "platform/route_table.h"

namespace fernway::vod {

inline constexpr const char* kRouteStateFile = "vod_routes.json";

using RouteChange = std::variant<platform::IPv4Route, platform::IPv6Block>;

class RouteJournal {
public:
    RouteJournal(std::filesystem::path stateFile, platform::RouteTable& routeTable)
        : path(std::move(stateFile)), table(routeTable) {}

    // Removes, newest first, what an earlier run recorded and did not remove. A file that cannot
    // be read is reported and left in place for the user to look at.
    base::Status UndoLeftover();
    // Records the route, then adds it; a route that could not be added is taken off the record.
    base::Status Add(const RouteChange& route);
    // Removes every recorded route, newest first. What cannot be removed stays recorded, so the
    // next start tries again; the first such error is returned.
    base::Status UndoAll();

    const std::vector<RouteChange>& recorded() const { return routes; }

private:
    base::Status save() const;

    std::filesystem::path path;
    platform::RouteTable& table;
    std::vector<RouteChange> routes;  // in the order they were added
};

}  // namespace fernway::vod
