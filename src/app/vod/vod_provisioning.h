// What a vOD connection needs from the tunnel server before the tunnel can start: the server's
// settings and a tunnel address for a key pair made for this one connection. Both come from a small
// panel that the tunnel server runs beside the tunnel, in plain HTTP.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace fernway::app {

inline constexpr std::uint16_t kVODPanelPort = 80;

// Which panel to ask and as whom; an empty token sends no Authorization header.
struct VODPanel {
    std::string serverAddress;  // the tunnel server as host:port
    std::string authToken;
    std::uint16_t port = kVODPanelPort;
};

// "http://" + the address without its last ":" part + ":" + port. An address with no ":" (or only
// one at its very start) is taken whole; a bracketed IPv6 host keeps its brackets.
std::string vodPanelBaseURL(std::string_view serverAddress, std::uint16_t port);

// The "data" object of the panel's configuration answer.
base::Result<nlohmann::json> fetchVODConfigFromServer(const VODPanel& panel);

// Registers the public key for the user; the tunnel address the server assigned, "10.10.0.2/24".
base::Result<std::string> registerWithVODServer(const VODPanel& panel, const std::string& publicKey,
                                                const std::string& userID);

// Both keys in standard base64 with padding; the private key is clamped for X25519.
struct WireGuardKeyPair {
    std::string privateKey;
    std::string publicKey;
};
base::Result<WireGuardKeyPair> generateWireGuardClientKeys();

}  // namespace fernway::app
