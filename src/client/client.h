// The tunnel client of one connected session: the local SOCKS5 listener, the decision for each
// request (refused, direct or through the tunnel) and the tunnel path itself. The application
// makes one at connect time and drops it at disconnect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "client/bypass_list.h"
#include "client/session/connection_log_sink.h"
#include "client/http_bridge/http_proxy_bridge.h"
#include "client/outbound/outbound_pipeline.h"
#include "client/routing/routing_engine.h"
#include "client/session/session.h"
#include "client/sysproxy/proxy_manager.h"
#include "config/client_config.h"
#include "crypto/uuid.h"
#include "reality/client.h"
#include "vless/header.h"

namespace fernway::vod {
class Client;
}

namespace fernway::client {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// How long a local application has, from connecting, to finish the SOCKS5 greeting and request.
inline constexpr std::chrono::seconds kSOCKS5HandshakeTimeout{15};
// How long a connection that one side has half-closed stays open with nothing moving the other way.
inline constexpr std::chrono::minutes kHalfOpenIdleLimit{2};

class Client {
public:
    // Checks the configuration and builds the dialer; opens nothing. With `pins`, the server's key
    // is remembered on first use and held to afterwards (a configured pin wins). With the vod
    // section enabled it builds the full tunnel instead of the listener; its route state file goes
    // to `vodStateDirectory` (empty: the settings directory).
    static base::Result<std::unique_ptr<Client>> New(config::ClientConfig config,
                                                     std::shared_ptr<reality::PinStore> pins = nullptr,
                                                     const std::filesystem::path& vodStateDirectory = {});
    ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Opens the SOCKS5 listener and starts accepting, or in vOD mode brings the full tunnel up
    // instead. Fails only when the listener cannot be opened or the tunnel cannot start.
    base::Status Start();
    // Cancels the session, closes the listener and waits up to 3 seconds for the tasks.
    base::Status Stop();
    // Blocks until every background task has ended.
    void Wait();

    void SetLogCallback(LogCallback callback);
    void SetMultihopInfo(std::optional<vless::MultihopInfo> info);
    void SetMimicryProfile(std::string profile);
    std::string GetMimicryProfile() const;
    void SetParanoidMode(bool enabled);
    bool GetParanoidMode() const;
    void SetBypassList(std::vector<std::string> entries) { bypassList.Set(std::move(entries)); }
    std::vector<std::string> GetBypassList() const { return bypassList.Get(); }

    // Bytes carried from local applications to destinations, and back, over finished relays.
    std::pair<std::uint64_t, std::uint64_t> GetStats() const;
    const config::ClientConfig& GetConfig() const { return config; }
    // The listener's address once started (the port is real when the configuration asked for 0).
    std::optional<tcp::endpoint> GetListener() const { return listenEndpoint; }

    // The session's services by type (the HTTP bridge, the payload compressor, ...): registered
    // before Start, started after the listener and stopped with the session. Null when absent.
    template <class T>
    void registerService(std::shared_ptr<T> service) {
        session.services().add(std::move(service));
    }
    template <class T>
    std::shared_ptr<T> service() const {
        return session.services().get<T>();
    }

    bool shouldBypass(std::string_view host) const { return bypassList.shouldBypass(host); }
    RoutingEngine& GetRoutingEngine() { return *routingEngine; }
    // The HTTP proxy bridge in front of the SOCKS5 listener; made by Start.
    HTTPProxyBridge* GetHTTPBridge();

    // The user's system proxy, pointed at the HTTP bridge and back; fails with
    // "proxy manager is not initialized" when the client has none.
    base::Status SetSystemProxy(bool enable);
    base::Result<bool> GetSystemProxyStatus();
    void setProxyManager(std::shared_ptr<ProxyManager> manager) { registerService(std::move(manager)); }

    // Stops accepting new local connections; those already open go on. Closes at once, from any
    // thread, whether or not the loop still runs.
    void CloseListener();
    // For tests that cannot wait the real time; set before Start.
    void SetHandshakeTimeout(std::chrono::steady_clock::duration timeout) { handshakeTimeout = timeout; }
    void SetHalfOpenIdleLimit(std::chrono::steady_clock::duration limit) { halfOpenIdleLimit = limit; }
    // Vision framing without its pauses between chunks, for tests and measurements of the framing alone.
    void SetVisionPacing(bool enabled) { visionPacing = enabled; }

    // Logs which device this is, at start; nothing is sent anywhere.
    base::Status SendDeviceInfo() const;
    base::Result<std::string> GetDeviceID() const;
    // Whether this session is the vOD full tunnel rather than the local proxies.
    bool IsFullTunnel() const { return vodClient != nullptr; }

private:
    Client(config::ClientConfig config, crypto::UUID userID, reality::Config dialerConfig,
           std::unique_ptr<vod::Client> fullTunnel);

    base::Status startVOD();
    asio::awaitable<void> acceptLoop();
    // One accept, started with the listener held so that CloseListener may close it meanwhile.
    asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept();
    bool listenerOpen();
    asio::awaitable<void> handleSOCKS5(tcp::socket socket);
    asio::awaitable<void> connectDirect(std::shared_ptr<transport::Conn> local, const std::string& host, std::uint16_t port);
    asio::awaitable<void> tunnel(std::shared_ptr<transport::Conn> local, const std::string& host, std::uint16_t port);
    // The layers of one tunnelled request's upstream, from the settings of the moment.
    OutboundPipeline outboundPipeline();
    asio::awaitable<void> relay(std::shared_ptr<transport::Conn> local, std::shared_ptr<transport::Conn> remote,
                                std::string dest);

    void addTraffic(std::uint64_t sent, std::uint64_t received);
    std::string serverHost() const;

    config::ClientConfig config;
    crypto::UUID userID;
    reality::Client reality;
    // The loop, the one task group whose token is the session's cancellation, and the services.
    Session session;

    std::chrono::steady_clock::duration handshakeTimeout = kSOCKS5HandshakeTimeout;
    std::chrono::steady_clock::duration halfOpenIdleLimit = kHalfOpenIdleLimit;
    bool visionPacing = true;

    std::mutex listenerMutex;  // guards listener: the accept task and CloseListener use it on any thread
    std::optional<tcp::acceptor> listener;
    std::optional<tcp::endpoint> listenEndpoint;  // set once by Start

    mutable std::shared_mutex statsMu;  // guards the totals
    std::uint64_t totalBytesSent = 0;
    std::uint64_t totalBytesRecv = 0;
    std::chrono::system_clock::time_point lastSpeedUpdate;  // kept; read by nothing

    BypassList bypassList;
    std::unique_ptr<RoutingEngine> routingEngine;

    ConnectionLogSink logEntry;
    mutable std::mutex settingsMutex;  // guards what the setters change while connections run
    std::optional<vless::MultihopInfo> multihopInfo;
    std::string mimicryProfile;
    bool paranoidMode = false;
    std::atomic<bool> started{false};
    // Last: its statistics thread adds to the totals above until it is stopped.
    std::unique_ptr<vod::Client> vodClient;
};

}  // namespace fernway::client
