// A virtual point-to-point interface that carries whole IP packets between the system's network
// stack and this process: opened with a name, an IPv4 address with its prefix and an MTU, brought
// up, read and written one packet at a time, and removed when closed.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace fernway::platform {

struct TUNSettings {
    std::string name;     // at most 15 characters, no "/" and no white space
    std::string address;  // IPv4 address and prefix length, "10.10.0.2/24"
    int mtu = 1420;       // 68 to 65535
    std::string devicePath = "/dev/net/tun";
};

class TUNInterface {
public:
    virtual ~TUNInterface() = default;
    virtual const std::string& name() const = 0;
    // Blocks until one packet arrives and copies it into `into` (cut to its size when longer);
    // fails once the interface is closed, which also wakes a blocked read.
    virtual base::Result<std::size_t> ReadPacket(std::span<std::uint8_t> into) = 0;
    virtual base::Status WritePacket(std::span<const std::uint8_t> packet) = 0;
    // Removes the interface; later reads and writes fail. Closing twice is harmless.
    virtual void Close() = 0;
};

// The settings are checked before anything is opened, so a bad value never leaves half an
// interface behind. A missing device node or missing privileges fail with what to do about it.
base::Result<std::unique_ptr<TUNInterface>> createTUNInterface(const TUNSettings& settings);

}  // namespace fernway::platform
