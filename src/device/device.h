// Identifies this computer to the back end: a few plain facts, and a stable hashed identifier.
#pragma once

#include <map>
#include <string>

#include "base/error.h"

namespace fernway::device {

inline constexpr const char* kPlatform = "linux";
inline constexpr const char* kArch = "amd64";

// "platform", "arch", "mac" and "hostname"; a lookup that fails leaves its value empty.
std::map<std::string, std::string> GetDeviceInfo();

// 32 lower-case hex digits from the firmware UUID and the first real network adapter.
// Fails with "failed to generate device ID: no identifiers found" when neither is known.
base::Result<std::string> GetDeviceID();

// The machine's firmware UUID (or, unreadable without privileges, the system's machine id).
std::string getSystemUUID();

// The hardware address of the first interface that is up, not loopback and not a container,
// tunnel or tap device, as lower-case hex pairs joined by ":". Fails with "no MAC found".
base::Result<std::string> getMACAddress();

// Whether an interface of that name is skipped when looking for the MAC address.
bool isVirtualInterfaceName(std::string_view name);

}  // namespace fernway::device
