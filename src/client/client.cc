#include "client/client.h"

#include <algorithm>
#include <limits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "config/tunnel_identity.h"
#include "client/compression/compression.h"
#include "client/dns/dns_protection.h"
#include "client/http_bridge/bridge_service.h"
#include "client/obfuscation/traffic_obfuscation.h"
#include "client/webrtc/webrtc_protection.h"
#include "device/device.h"
#include "transport/accept_backoff.h"
#include "transport/host_port.h"
#include "vod/client.h"

namespace fernway::client {
namespace {

constexpr auto kStopLimit = std::chrono::seconds(3);
constexpr const char* kHTTPBridgeHost = "127.0.0.1";
constexpr const char* kHTTPBridgePort = "8888";
constexpr unsigned kThreads = 2;

reality::Config dialerConfig(const config::ClientConfig& c, const config::TunnelIdentity& identity) {
    reality::Config d;
    d.PublicKey.assign(identity.PublicKey.begin(), identity.PublicKey.end());
    d.ShortID = identity.ShortID;
    d.ServerName = c.Reality.ServerName;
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

base::Result<std::unique_ptr<Client>> Client::New(config::ClientConfig config, std::shared_ptr<reality::PinStore> pins,
                                                  const std::filesystem::path& vodStateDirectory) {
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
    return std::unique_ptr<Client>(
        new Client(std::move(config), identity->UserID, std::move(reality), std::move(fullTunnel)));
}

Client::Client(config::ClientConfig cfg, crypto::UUID user, reality::Config dialer,
               std::unique_ptr<vod::Client> fullTunnel)
    : config(std::move(cfg)),
      userID(user),
      reality(std::move(dialer)),
      lastSpeedUpdate(std::chrono::system_clock::now()),
      routingEngine(std::make_unique<RoutingEngine>()),
      vodClient(std::move(fullTunnel)) {
    registerService(std::make_shared<HTTPBridgeService>(kHTTPBridgeHost, kHTTPBridgePort));
    registerService(std::make_shared<ProxyManager>());
    registerService(std::make_shared<DNSProtection>());
    registerService(std::make_shared<WebRTCProtection>());
    auto compression = std::make_shared<Compression>();
    registerService(std::static_pointer_cast<Compressor>(compression));
    registerService(std::move(compression));
    auto obfuscation = std::make_shared<TrafficObfuscation>();
    registerService(std::static_pointer_cast<Obfuscator>(obfuscation));
    registerService(std::move(obfuscation));
}

HTTPProxyBridge* Client::GetHTTPBridge() {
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

base::Result<std::string> Client::GetDeviceID() const { return device::GetDeviceID(); }

base::Status Client::SendDeviceInfo() const {
    auto id = GetDeviceID();
    if (!id) {
        base::logf("[Client] Warning: failed to get device ID: {}", id.error());
        return {};
    }
    const auto info = device::GetDeviceInfo();
    base::logf("[Client] Device ID: {}", *id);
    base::logf("[Client] Device Info: Platform={}, Arch={}, MAC={}", info.at("platform"), info.at("arch"), info.at("mac"));
    return {};
}

void Client::CloseListener() {
    std::lock_guard lock(listenerMutex);
    if (!listener) return;
    boost::system::error_code ignored;
    listener->close(ignored);
}

bool Client::listenerOpen() {
    std::lock_guard lock(listenerMutex);
    return listener && listener->is_open();
}

Client::~Client() {
    (void)Stop();
}

base::Status Client::Start() {
    if (vodClient) return startVOD();
    base::logf("Quillon Client starting");
    base::logf("Server: {}", config.Server);
    base::logf("Local SOCKS5: {}", config.LocalSocks5);

    const auto hostPort = transport::SplitHostPort(config.LocalSocks5);
    const auto port = hostPort ? transport::ParsePort(hostPort->port) : base::Result<std::uint16_t>(hostPort.error());
    boost::system::error_code ec;
    tcp::endpoint endpoint;
    if (!port) {
        ec = asio::error::invalid_argument;
    } else {
        auto address = asio::ip::make_address(hostPort->host, ec);
        if (!ec) endpoint = tcp::endpoint(address, *port);
    }
    tcp::acceptor acceptor(session.io());
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::wrapf(base::Error(fmt::format("listen tcp {}: {}", config.LocalSocks5, ec.message()), ec),
                               "failed to create SOCKS5 listener");
    listenEndpoint = acceptor.local_endpoint(ec);
    {
        std::lock_guard lock(listenerMutex);
        listener.emplace(std::move(acceptor));
    }
    base::logf("SOCKS5 proxy listening on {}", config.LocalSocks5);
    (void)SendDeviceInfo();

    started = true;
    auto& tasks = session.tasks();
    tasks.spawn(session.io().get_executor(), acceptLoop());
    SessionContext context{session.io(), tasks, config, hostPort->host, std::to_string(listenEndpoint->port())};
    session.start(context, kThreads);
    return {};
}

// No listener and no local services: every IPv4 packet of the machine takes the tunnel.
base::Status Client::startVOD() {
    base::logf("vOD Client starting");
    base::logf("vOD Endpoint: {}", config.VOD.Endpoint);
    vodClient->SetStatsHandler([this](std::uint64_t sent, std::uint64_t received) { addTraffic(sent, received); });
    if (auto up = vodClient->Start(); !up) return base::wrapf(up.error(), "failed to start vod client");
    base::logf("[vOD] WireGuard tunnel established successfully");
    base::logf("[vOD] All traffic will be routed through WireGuard interface");
    started = true;
    return {};
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> Client::accept() {
    using Signature = void(boost::system::error_code, tcp::socket);
    // Named, not temporaries: g++ 12 destroys some temporaries of a co_await expression twice.
    const auto start = [this, strand = asio::make_strand(session.io())](auto handler) {
        std::lock_guard lock(listenerMutex);
        listener->async_accept(strand, std::move(handler));
    };
    auto token = asio::as_tuple(asio::use_awaitable);
    auto accepted = co_await asio::async_initiate<decltype(token), Signature>(start, token);
    co_return accepted;
}

asio::awaitable<void> Client::acceptLoop() {
    // Stop closes the listener, which ends the pending accept.
    const auto cancel = session.tasks().token();
    std::stop_callback closeOnStop(cancel, [this] { CloseListener(); });
    transport::AcceptBackoff backoff;
    while (!cancel.stop_requested()) {
        auto [ec, socket] = co_await accept();
        if (ec) {
            if (cancel.stop_requested() || !listenerOpen()) break;
            base::logf("Accept error: {}", ec.message());
            co_await backoff.pause(session.io().get_executor());
            continue;
        }
        backoff.succeeded();
        auto executor = socket.get_executor();
        session.tasks().spawn(executor, handleSOCKS5(std::move(socket)), [](std::exception_ptr failure) {
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                base::logf("[VPN] Panic in handleSOCKS5: {}", e.what());
            }
        });
    }
}

base::Status Client::Stop() {
    if (!started.exchange(false)) return {};
    base::logf("Stopping client...");
    if (vodClient) vodClient->Stop();
    if (session.stop(kStopLimit))
        base::logf("Client stopped successfully");
    else
        base::logf("[Client] ⚠️  Warning: some background tasks did not finish in time, stopping anyway");
    return {};
}

void Client::Wait() { session.tasks().wait(); }

void Client::SetLogCallback(LogCallback callback) { logEntry.set(std::move(callback)); }

void Client::SetMultihopInfo(std::optional<vless::MultihopInfo> info) {
    if (info)
        base::logf("[Client] 🔗 Multihop info set: next hop {}:{}", info->NextHopAddress, info->NextHopPort);
    else
        base::logf("[Client] Multihop info cleared");
    std::lock_guard lock(settingsMutex);
    multihopInfo = std::move(info);
}

void Client::SetMimicryProfile(std::string profile) {
    base::logf("[Client] 🎭 Mimicry profile set to: {}", profile);
    std::lock_guard lock(settingsMutex);
    mimicryProfile = std::move(profile);
}

std::string Client::GetMimicryProfile() const {
    std::lock_guard lock(settingsMutex);
    return mimicryProfile;
}

void Client::SetParanoidMode(bool enabled) {
    {
        std::lock_guard lock(settingsMutex);
        paranoidMode = enabled;
    }
    reality.SetRotateSNI(enabled);
    base::logf("[Client] 🕵️ Paranoid mode (SNI rotation) set to: {}", enabled);
}

bool Client::GetParanoidMode() const {
    std::lock_guard lock(settingsMutex);
    return paranoidMode;
}

std::pair<std::uint64_t, std::uint64_t> Client::GetStats() const {
    std::shared_lock lock(statsMu);
    return {totalBytesSent, totalBytesRecv};
}

void Client::addTraffic(std::uint64_t sent, std::uint64_t received) {
    std::unique_lock lock(statsMu);
    totalBytesSent += sent;
    totalBytesRecv += received;
}

}  // namespace fernway::client
