/*
 * Runs the server end of a WireGuard tunnel whose keys last as long as the endpoint object and
 * whose device is rebuilt for each accepted registration. Create draws the keys and Config
 * publishes what a client needs of them. Register then turns a client's public key into a
 * configured device and an address. The keys and settings are const and are read without a lock;
 * the address pool and the device change only under `mu`. A client needs the values from Config
 * before its registered tunnel can carry traffic.
 */
#include "vod_endpoint.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "base/log.h"
#include "platform/tun_interface.h"
#include "vod/obfuscated_bind.h"
#include "vod/obfuscator.h"
#include "wireguard/device.h"
#include "wireguard/keys.h"

namespace fernway::server {
namespace {

// Host 1 is the gateway (kVODGateway) and 255 is the broadcast address of the /24, so the pool is
// 2 to 254, which gives 253 users.
constexpr int kFirstHost = 2;
constexpr int kLastHost = 254;

// EVP_EncodeBlock writes a terminating NUL that its return value does not count, hence the extra
// byte and the final resize. For 32 bytes the buffer is 4 * 11 + 1 = 45 and the result has 44
// characters.
std::string base64(const std::uint8_t* bytes, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(size));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

base::Result<wireguard::Key> keyFromBase64(const std::string& text) {
    // 32 bytes are 44 characters with one "=" of padding; EVP_DecodeBlock keeps the padding's zero.
    if (text.size() != 44 || text[43] != '=' || text[42] == '=') return base::errorf("public key must be 32 bytes");
    // 44 characters decode to 33 bytes: the 32 of the key and a zero that stands for the padding.
    // A 32-byte buffer would be overrun.
    std::uint8_t decoded[33];
    if (EVP_DecodeBlock(decoded, reinterpret_cast<const unsigned char*>(text.data()), 44) != 33)
        return base::errorf("public key is not base64");
    wireguard::Key key{};
    std::copy(decoded, decoded + 32, key.begin());
    // Encoding again accepts only the one standard spelling. The 43rd character holds 4 bits of
    // the key and 2 spare bits, which the decoder ignores, so several texts would otherwise name
    // the same key.
    if (base64(key.data(), key.size()) != text) return base::errorf("public key is not base64");
    return key;
}

}  // namespace

base::Result<std::unique_ptr<VODEndpoint>> VODEndpoint::Create(VODTunnelSettings settings) {
    auto privateKey = wireguard::generatePrivateKey();
    if (!privateKey) return privateKey.error();
    std::uint8_t sealingKey[32];
    if (RAND_bytes(sealingKey, sizeof sealingKey) != 1) return base::errorf("random source failed");
    std::string keyText = base64(sealingKey, sizeof sealingKey);
    auto obfuscator = vod::NewObfuscator(keyText);
    if (!obfuscator) return obfuscator.error();
    return std::unique_ptr<VODEndpoint>(new VODEndpoint(std::move(settings), *privateKey, std::move(keyText),
                                                        std::make_shared<const vod::Obfuscator>(std::move(*obfuscator))));
}

VODEndpoint::VODEndpoint(VODTunnelSettings settings, wireguard::Key privateKey, std::string obfuscationKeyText,
                         std::shared_ptr<const vod::Obfuscator> obfuscator)
    : tunnel(std::move(settings)),
      serverKey(privateKey),
      obfuscationKey(std::move(obfuscationKeyText)),
      sealing(std::move(obfuscator)) {}

// Takes the lock that Register holds, and closes the device before its unique_ptr destroys it.
VODEndpoint::~VODEndpoint() {
    std::lock_guard lock(mu);
    if (device) device->Close();
}

// Needs no lock because it reads const members only. Of the server's key pair just the public half
// goes out, derived anew on each call.
nlohmann::json VODEndpoint::Config() const {
    const auto publicKey = wireguard::publicKey(serverKey);
    return {{"obfuscation_key", obfuscationKey},
            {"server_public_key", base64(publicKey.data(), publicKey.size())},
            {"endpoint", tunnel.endpoint},
            {"dns", tunnel.dns},
            {"mtu", tunnel.mtu}};
}

// Entries are never erased, so the map's size gives the next free host: an empty map yields 2, one
// with 252 users yields 254, and the next new user gets an error. A known user gets the same
// number again, even if the registration that first took it failed later on.
base::Result<int> VODEndpoint::addressFor(const std::string& userID) {
    if (const auto known = hostByUser.find(userID); known != hostByUser.end()) return known->second;
    const int next = kFirstHost + static_cast<int>(hostByUser.size());
    if (next > kLastHost) return base::errorf("no tunnel address left");
    hostByUser.emplace(userID, next);
    return next;
}

// The key and the address are settled before the running device is touched, so a malformed key or
// a full pool leaves the present peer connected.
base::Result<std::string> VODEndpoint::Register(const std::string& userID, const std::string& publicKey) {
    auto peer = keyFromBase64(publicKey);
    if (!peer) return peer.error();
    std::lock_guard lock(mu);
    auto host = addressFor(userID);
    if (!host) return host.error();

    // The device takes its peer only before it is up: the old one goes, with its interface.
    if (device) device->Close();
    // The interface name is fixed, so the old device is let go before a new interface is created
    // under it. From here until the end `device` is null, and a failure below leaves it null until
    // a later registration succeeds.
    device.reset();
    auto tun = platform::createTUNInterface({kVODInterface, kVODGateway, tunnel.mtu});
    if (!tun) return base::wrapf(tun.error(), "failed to create the tunnel interface");
    auto made = std::make_unique<wireguard::Device>(std::make_shared<vod::ObfuscatedBind>(sealing),
                                                    std::shared_ptr<platform::TUNInterface>(std::move(*tun)));
    const std::string setText = fmt::format("private_key={}\nlisten_port={}\npublic_key={}\nallowed_ip=10.10.0.{}/32\n",
                                            wireguard::keyToHex(serverKey), tunnel.udpPort,
                                            wireguard::keyToHex(*peer), *host);
    if (auto configured = made->IpcSet(setText); !configured) {
        made->Close();
        return base::wrapf(configured.error(), "failed to configure the tunnel");
    }
    if (auto up = made->Up(); !up) {
        made->Close();
        return base::wrapf(up.error(), "failed to bring the tunnel up");
    }
    // Stored only after Up succeeded, so a non-null `device` is one that was configured and
    // brought up.
    device = std::move(made);
    base::logf("[vOD] peer registered for a user at 10.10.0.{}", *host);
    return fmt::format("10.10.0.{}/24", *host);
}

}  // namespace fernway::server
