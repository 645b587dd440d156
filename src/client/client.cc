#include "client/client.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/log.h"
#include "config/tunnel_identity.h"
#include "device/device.h"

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
    return d;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = address.substr(0, colon);
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string_view::npos) return std::nullopt;
    return std::pair{std::string(host), std::string(address.substr(colon + 1))};
}

base::Result<std::unique_ptr<Client>> Client::New(config::ClientConfig config) {
    auto identity = config::ParseTunnelIdentity(config);
    if (!identity) return identity.error();
    auto reality = dialerConfig(config, *identity);
    return std::unique_ptr<Client>(new Client(std::move(config), identity->UserID, std::move(reality)));
}

Client::Client(config::ClientConfig cfg, crypto::UUID user, reality::Config dialer)
    : config(std::move(cfg)),
      userID(user),
      reality(std::move(dialer)),
      lastSpeedUpdate(std::chrono::system_clock::now()),
      routingEngine(std::make_unique<RoutingEngine>()),
      proxyManager(std::make_unique<ProxyManager>()) {}

base::Status Client::SetSystemProxy(bool enable) {
    if (!proxyManager) return base::errorf("proxy manager is not initialized");
    return proxyManager->SetSystemProxy(enable);
}

base::Result<bool> Client::GetSystemProxyStatus() {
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
    if (!listener) return;
    asio::post(io, [this] {
        boost::system::error_code ignored;
        listener->close(ignored);
    });
}

Client::~Client() {
    (void)Stop();
}

base::Status Client::Start() {
    base::logf("Quillon Client starting");
    base::logf("Server: {}", config.Server);
    base::logf("Local SOCKS5: {}", config.LocalSocks5);

    const auto hostPort = splitHostPort(config.LocalSocks5);
    boost::system::error_code ec;
    tcp::endpoint endpoint;
    if (!hostPort) {
        ec = asio::error::invalid_argument;
    } else {
        auto address = asio::ip::make_address(hostPort->first, ec);
        unsigned long port = 0;
        try {
            port = std::stoul(hostPort->second);
        } catch (const std::exception&) {
            port = 65536;
        }
        if (!ec && port > 65535) ec = asio::error::invalid_argument;
        if (!ec) endpoint = tcp::endpoint(address, static_cast<std::uint16_t>(port));
    }
    tcp::acceptor acceptor(io);
    if (!ec) acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return base::wrapf(base::Error(fmt::format("listen tcp {}: {}", config.LocalSocks5, ec.message()), ec),
                               "failed to create SOCKS5 listener");
    listenEndpoint = acceptor.local_endpoint(ec);
    listener.emplace(std::move(acceptor));
    base::logf("SOCKS5 proxy listening on {}", config.LocalSocks5);
    (void)SendDeviceInfo();

    // The bridge is made here rather than with the client so that it talks to the port actually
    // bound (a configuration may ask for port 0).
    httpBridge = std::make_unique<HTTPProxyBridge>(io, hostPort->first, std::to_string(listenEndpoint->port()),
                                                   kHTTPBridgeHost, kHTTPBridgePort, cancel.get_token());
    if (auto bridge = httpBridge->Start(); !bridge)
        base::logf("[Client] Warning: failed to start HTTP proxy bridge: {}", bridge.error());
    else
        base::logf("[Client] HTTP proxy bridge started on {} (for Windows system proxy)", httpBridge->GetAddress());

    started = true;
    wg.add();
    asio::co_spawn(io, acceptLoop(), [this](std::exception_ptr) { wg.done(); });
    for (unsigned i = 0; i < kThreads; ++i) threads.emplace_back([this] { io.run(); });
    return {};
}

asio::awaitable<void> Client::acceptLoop() {
    // Stop closes the listener from the loop's own executor, which ends the pending accept.
    std::stop_callback closeOnStop(cancel.get_token(), [this] {
        asio::post(io, [this] {
            boost::system::error_code ignored;
            listener->close(ignored);
        });
    });
    while (!cancel.stop_requested()) {
        auto [ec, socket] = co_await listener->async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
        if (ec) {
            if (cancel.stop_requested() || !listener->is_open()) break;
            base::logf("Accept error: {}", ec.message());
            continue;
        }
        wg.add();
        auto executor = socket.get_executor();
        asio::co_spawn(executor, handleSOCKS5(std::move(socket)), [this](std::exception_ptr failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    base::logf("[VPN] Panic in handleSOCKS5: {}", e.what());
                }
            }
            wg.done();
        });
    }
}

base::Status Client::Stop() {
    if (!started.exchange(false)) return {};
    base::logf("Stopping client...");
    cancel.request_stop();
    if (httpBridge) (void)httpBridge->Stop();
    if (wg.waitFor(kStopLimit))
        base::logf("Client stopped successfully");
    else
        base::logf("[Client] ⚠️  Warning: some background tasks did not finish in time, stopping anyway");
    io.stop();
    for (auto& thread : threads) thread.join();
    threads.clear();
    return {};
}

void Client::Wait() { wg.wait(); }

void Client::SetLogCallback(LogCallback callback) {
    logCallback.store(callback ? std::make_shared<const LogCallback>(std::move(callback)) : nullptr);
}

void Client::logEntry(std::string_view type, std::string_view message, std::string_view destAddr, std::int64_t up,
                      std::int64_t down) const {
    if (auto callback = logCallback.load()) (*callback)(type, message, destAddr, up, down);
}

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
