/*
 * Builds a client from its configuration and drives one of two sessions behind it, a full tunnel
 * when the VOD section is enabled and a proxy session otherwise. The choice is made once, at
 * creation, and Start and Stop then hand over to that session. The session is given the client's
 * shared state, which the setters at the end also change. The bridge and system proxy calls look
 * up a service and must cope with finding none.
 */
#include "client/client.h"

#include <algorithm>
#include <limits>

#include "base/log.h"
#include "client/device_info.h"
#include "client/full_tunnel_session.h"
#include "client/http_bridge/bridge_service.h"
#include "client/proxy_session.h"
#include "client/sysproxy/proxy_manager.h"
#include "config/tunnel_identity.h"
#include "vod/client.h"

namespace fernway::client {
namespace {

// Merges two sources: keys, the short ID and the rotation interval come from the parsed identity,
// while names, fingerprint and the rotation flag come straight from the configuration.
reality::Config dialerConfig(const config::ClientConfig& c, const config::TunnelIdentity& identity) {
    reality::Config d;
    d.PublicKey.assign(identity.PublicKey.begin(), identity.PublicKey.end());
    d.ShortID = identity.ShortID;
    d.ServerName = c.Reality.ServerName;
    // A non-empty list wins over the single name. With neither set, the field keeps its default.
    if (!c.Reality.ServerNames.empty())
        d.ClientSNINames = c.Reality.ServerNames;
    else if (!c.Reality.ServerName.empty())
        d.ClientSNINames = {c.Reality.ServerName};
    d.Fingerprint = c.Reality.Fingerprint;
    d.RotateSNI = c.Reality.RotateSNI;
    d.SNIRotateInterval = identity.SNIRotateInterval;
    d.PinnedKey = identity.PinnedPublicKey;
    d.RequireKeyProof = identity.RequireKeyProof;
    return d;
}

// The vod section as the full tunnel takes it; the preshared key is not carried.
vod::ClientConfig vodConfig(const config::VODClientConfig& v, const std::filesystem::path& stateDirectory) {
    vod::ClientConfig out;
    out.ObfuscationKey = v.ObfuscationKey;
    out.PrivateKey = v.PrivateKey;
    out.PublicKey = v.PublicKey;
    out.Endpoint = v.Endpoint;
    out.Address = v.Address;
    out.DNS = v.DNS;
    // Out of range either way; the tunnel replaces it with its default and says so.
    out.MTU = static_cast<int>(std::clamp<std::int64_t>(v.MTU, std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max()));
    out.StateDirectory = stateDirectory;
    return out;
}

}  // namespace

base::Result<std::unique_ptr<Client>> Client::New(config::ClientConfig config, SessionServices services,
                                                  std::shared_ptr<reality::PinStore> pins,
                                                  const std::filesystem::path& vodStateDirectory) {
    // Everything that can fail in this function happens before the client is constructed, so an
    // error never leaves a half-built one behind.
    auto identity = config::ParseTunnelIdentity(config);
    if (!identity) return identity.error();
    auto reality = dialerConfig(config, *identity);
    reality.Pins = std::move(pins);
    std::unique_ptr<vod::Client> fullTunnel;
    if (config.VOD.Enabled) {
        auto made = vod::NewClient(vodConfig(config.VOD, vodStateDirectory));
        if (!made) return base::wrapf(made.error(), "failed to create vod client");
        fullTunnel = std::move(*made);
    }
    // The configuration is moved from here on, so all reads of it must come earlier. The session
    // is made afterwards because it takes the state inside the new client.
    std::unique_ptr<Client> client(new Client(std::move(config), identity->UserID, std::move(reality)));
    if (fullTunnel)
        client->tunnel = std::make_unique<FullTunnelSession>(client->state, std::move(services), std::move(fullTunnel));
    else
        client->tunnel = std::make_unique<ProxySession>(client->state, std::move(services));
    return client;
}

Client::Client(config::ClientConfig cfg, crypto::UUID user, reality::Config dialer)
    : state(std::move(cfg), user, std::move(dialer)) {}

// The status is dropped explicitly, since a destructor has no way to return it. After an earlier
// Stop this does nothing.
Client::~Client() { (void)Stop(); }

base::Status Client::Start() {
    if (auto up = tunnel->start(); !up) return up;
    // Set only once the session is up. A failed start does not set it, so by itself it gives Stop
    // nothing to do.
    started = true;
    return {};
}

base::Status Client::Stop() {
    // The exchange lets a single caller through for each successful start. Repeated or concurrent
    // calls return success at once, possibly before the session has finished stopping.
    if (!started.exchange(false)) return {};
    base::logf("Stopping client...");
    tunnel->stop();
    return {};
}

HTTPProxyBridge* Client::GetHTTPBridge() {
    // The result is a plain pointer that the caller does not own, and it is null when the session
    // offers no bridge service.
    auto bridge = service<HTTPBridgeService>();
    return bridge ? bridge->bridge() : nullptr;
}

base::Status Client::SetSystemProxy(bool enable) {
    auto proxyManager = service<ProxyManager>();
    if (!proxyManager) return base::errorf("proxy manager is not initialized");
    return proxyManager->SetSystemProxy(enable);
}

base::Result<bool> Client::GetSystemProxyStatus() {
    auto proxyManager = service<ProxyManager>();
    if (!proxyManager) return base::errorf("proxy manager is not initialized");
    return proxyManager->GetStatus();
}

base::Result<std::string> Client::GetDeviceID() const { return deviceID(); }

base::Status Client::SendDeviceInfo() const { return sendDeviceInfo(); }

void Client::SetMultihopInfo(std::optional<vless::MultihopInfo> info) {
    // Logged before the move below, which gives the value away. An empty optional clears the hop.
    if (info)
        base::logf("[Client] 🔗 Multihop info set: next hop {}:{}", info->NextHopAddress, info->NextHopPort);
    else
        base::logf("[Client] Multihop info cleared");
    state.settings.setMultihop(std::move(info));
}

void Client::SetMimicryProfile(std::string profile) {
    base::logf("[Client] 🎭 Mimicry profile set to: {}", profile);
    state.settings.setMimicryProfile(std::move(profile));
}

void Client::SetParanoidMode(bool enabled) {
    // The flag goes both to the settings and to the dialer, so passing false also switches
    // rotation off there, even if the configuration had asked for it.
    state.settings.setParanoid(enabled);
    state.reality.SetRotateSNI(enabled);
    base::logf("[Client] 🕵️ Paranoid mode (SNI rotation) set to: {}", enabled);
}

}  // namespace fernway::client
