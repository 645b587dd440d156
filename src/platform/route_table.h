// The machine's routing table, reached only through the few operations a full tunnel needs: asking
// which way an IPv4 address goes, adding a route and removing it again, and refusing IPv6
// destinations while a tunnel that carries only IPv4 is up.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"

namespace fernway::platform {

using IPv4Address = std::array<std::uint8_t, 4>;
using IPv6Address = std::array<std::uint8_t, 16>;

// "Destination/prefix", through `gateway` when one is set, out of the named interface.
struct IPv4Route {
    IPv4Address destination{};
    int prefixLength = 0;
    std::optional<IPv4Address> gateway;
    std::string interfaceName;
    bool operator==(const IPv4Route&) const = default;
};

// IPv6 destinations the system refuses at once ("unreachable"), so that nothing leaves beside an
// IPv4 tunnel and programs fall back to IPv4 without waiting.
struct IPv6Block {
    IPv6Address destination{};
    int prefixLength = 0;
    bool operator==(const IPv6Block&) const = default;
};

// "128.0.0.0/1 dev vOD", "203.0.113.7/32 via 10.0.0.1 dev eth0".
std::string describeRoute(const IPv4Route& route);
// "unreachable 8000::/1".
std::string describeRoute(const IPv6Block& block);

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
    // Likewise: fails when the same block is already there, and one no longer there counts as removed.
    virtual base::Status Add(const IPv6Block& block) = 0;
    virtual base::Status Remove(const IPv6Block& block) = 0;
};

// The routing table of the calling thread's network namespace, over rtnetlink.
std::unique_ptr<RouteTable> systemRouteTable();

}  // namespace fernway::platform
