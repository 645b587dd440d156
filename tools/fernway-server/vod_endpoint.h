// The server side of the vOD full tunnel: the obfuscation key and WireGuard key pair made at start,
// the interface "vods" holding the tunnel gateway, and our WireGuard device behind the sealing
// bind. The device carries one peer, so a registration replaces the peer (and re-creates the
// device and interface, whose settings are fixed once up); each user keeps its address from the pool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "wireguard/bytes.h"

namespace fernway::wireguard {
class Device;
}
namespace fernway::vod {
class Obfuscator;
}

namespace fernway::server {

inline constexpr const char* kVODInterface = "vods";
inline constexpr const char* kVODGateway = "10.10.0.1/24";

struct VODTunnelSettings {
    std::uint16_t udpPort = 51820;
    std::string endpoint;  // host:port announced to clients
    std::string dns = "1.1.1.1";
    int mtu = 1420;
};

class VODEndpoint {
public:
    static base::Result<std::unique_ptr<VODEndpoint>> Create(VODTunnelSettings settings);
    ~VODEndpoint();
    VODEndpoint(const VODEndpoint&) = delete;
    VODEndpoint& operator=(const VODEndpoint&) = delete;

    // The "data" of the panel's configuration answer.
    nlohmann::json Config() const;
    // Makes `publicKey` (standard base64 of 32 bytes) the tunnel's peer with the user's address;
    // the address as the client takes it, "10.10.0.2/24".
    base::Result<std::string> Register(const std::string& userID, const std::string& publicKey);

private:
    VODEndpoint(VODTunnelSettings settings, wireguard::Key privateKey, std::string obfuscationKeyText,
                std::shared_ptr<const vod::Obfuscator> obfuscator);
    base::Result<int> addressFor(const std::string& userID);  // with mu held

    const VODTunnelSettings tunnel;
    const wireguard::Key serverKey;
    const std::string obfuscationKey;  // standard base64
    const std::shared_ptr<const vod::Obfuscator> sealing;

    std::mutex mu;  // guards the pool and the device
    std::map<std::string, int> hostByUser;  // last octet in 10.10.0.0/24
    std::unique_ptr<wireguard::Device> device;
};

}  // namespace fernway::server
