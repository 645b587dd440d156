// Whether a desktop session bus is there to talk to.
#pragma once

namespace fernway::platform {

// DBUS_SESSION_BUS_ADDRESS is set and one of its unix-socket addresses accepts a connection.
// Without a reachable bus gsettings exits 0 having changed nothing, so there is no desktop to tell.
bool sessionBusReachable();

}  // namespace fernway::platform
