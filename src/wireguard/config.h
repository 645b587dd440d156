// The text form of the configuration protocol's set operation: "key=value" lines, keys in
// hexadecimal, an optional leading "set=1", the peer's settings following its "public_key=".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wireguard/allowed_ip.h"
#include "wireguard/bytes.h"

namespace fernway::wireguard {

struct PeerSettings {
    Key publicKey{};
    std::optional<Key> presharedKey;
    std::optional<std::string> endpoint;  // host:port as written; resolved by the network layer
    std::vector<AllowedIP> allowedIPs;
    bool replaceAllowedIPs = false;
    std::optional<int> persistentKeepaliveInterval;  // seconds, 0 turns it off
};

struct DeviceSettings {
    std::optional<Key> privateKey;
    std::optional<int> listenPort;
    bool replacePeers = false;
    std::vector<PeerSettings> peers;
};

// Fails on the first bad line with "line N: ..." naming what is wrong.
base::Result<DeviceSettings> parseSettings(std::string_view text);

}  // namespace fernway::wireguard
