// The text form of the configuration protocol's get operation: the device's keys and port, then
// each peer with its counters, as "key=value" lines. Readers such as the traffic statistics sum
// "rx_bytes" and "tx_bytes" over all peers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "wireguard/allowed_ip.h"
#include "wireguard/bytes.h"

namespace fernway::wireguard {

struct PeerStatus {
    Key publicKey{};
    Key presharedKey{};    // all zeros when none is set
    std::string endpoint;  // "ip:port"; empty before the peer's address is known
    std::optional<std::chrono::system_clock::time_point> lastHandshake;
    std::uint64_t txBytes = 0;
    std::uint64_t rxBytes = 0;
    int persistentKeepaliveInterval = 0;  // seconds, 0 when off
    std::vector<AllowedIP> allowedIPs;
};

struct DeviceStatus {
    std::optional<Key> privateKey;
    std::uint16_t listenPort = 0;  // left out when 0
    std::vector<PeerStatus> peers;
};

// The lines of a get answer, each ended by a line feed, without the closing "errno=" line.
std::string formatStatus(const DeviceStatus& status);

}  // namespace fernway::wireguard
