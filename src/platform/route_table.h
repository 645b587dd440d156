// The machine's IPv4 routing table, reached only through the few operations a full tunnel needs:
// asking which way an address goes, adding a route and removing it again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace fernway::platform {

using IPv4Address = std::array<std::uint8_t, 4>;

// "Destination/prefix", through `gateway` when one is set, out of the named interface.
struct IPv4Route {
    IPv4Address destination{};
    int prefixLength = 0;
    std::optional<IPv4Address> gateway;
    std::string interfaceName;
    bool operator==(const IPv4Route&) const = default;
};

// "128.0.0.0/1 dev vOD", "203.0.113.7/32 via 10.0.0.1 dev eth0".
std::string describeRoute(const IPv4Route& route);

class RouteTable {
public:
    virtual ~RouteTable() = default;
    // The route the system would take to `address` now: its gateway (none when on-link) and interface,
    // as a host route for that address.
    virtual base::Result<IPv4Route> RouteTo(const IPv4Address& address) = 0;
    // Fails when the same route is already there: it is then someone else's, not ours to take over.
    virtual base::Status Add(const IPv4Route& route) = 0;
    // A route that is no longer there (or whose interface has gone, taking it along) counts as removed.
    virtual base::Status Remove(const IPv4Route& route) = 0;
};

// The routing table of the calling thread's network namespace, over rtnetlink.
std::unique_ptr<RouteTable> systemRouteTable();

}  // namespace fernway::platform
