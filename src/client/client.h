// The tunnel client of one connected session: the local SOCKS5 listener, the decision for each
// request (refused, direct or through the tunnel) and the tunnel path itself. The application
// makes one at connect time and drops it at disconnect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "client/bypass_list.h"
#include "client/http_bridge/http_proxy_bridge.h"
#include "client/processed_conn.h"
#include "client/routing/routing_engine.h"
#include "client/sysproxy/proxy_manager.h"
#include "client/task_counter.h"
#include "config/client_config.h"
#include "crypto/uuid.h"
#include "reality/client.h"
#include "vless/header.h"

namespace fernway::client {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Receives connection-log entries: type ("request", "info", "error" or "traffic"), message,
// destination ("host:port" or empty) and, for "traffic", the bytes moved up and down.
// Called from many tasks at once.
using LogCallback = std::function<void(std::string_view type, std::string_view message, std::string_view destAddr,
                                       std::int64_t bytesUp, std::int64_t bytesDown)>;

// "host:port" split into its parts ("[v6]:port" too); nothing when it does not split.
std::optional<std::pair<std::string, std::string>> splitHostPort(std::string_view address);

class Client {
public:
    // Checks the configuration and builds the dialer; opens nothing.
    static base::Result<std::unique_ptr<Client>> New(config::ClientConfig config);
    ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Opens the SOCKS5 listener and starts accepting. Fails only when the listener cannot be opened.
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

    // The session's payload compressor and traffic obfuscator; absent until those services exist.
    void setCompression(std::shared_ptr<Compressor> compressor) { compression = std::move(compressor); }
    void setTrafficObfuscation(std::shared_ptr<Obfuscator> obfuscator) { trafficObfuscation = std::move(obfuscator); }

    bool shouldBypass(std::string_view host) const { return bypassList.shouldBypass(host); }
    RoutingEngine& GetRoutingEngine() { return *routingEngine; }
    // The HTTP proxy bridge in front of the SOCKS5 listener; made by Start.
    HTTPProxyBridge* GetHTTPBridge() { return httpBridge.get(); }

    // The user's system proxy, pointed at the HTTP bridge and back; fails with
    // "proxy manager is not initialized" when the client has none.
    base::Status SetSystemProxy(bool enable);
    base::Result<bool> GetSystemProxyStatus();
    void setProxyManager(std::unique_ptr<ProxyManager> manager) { proxyManager = std::move(manager); }

    // Stops accepting new local connections; those already open go on.
    void CloseListener();

    // Logs which device this is, at start; nothing is sent anywhere.
    base::Status SendDeviceInfo() const;
    base::Result<std::string> GetDeviceID() const;

private:
    Client(config::ClientConfig config, crypto::UUID userID, reality::Config dialerConfig);

    asio::awaitable<void> acceptLoop();
    asio::awaitable<void> handleSOCKS5(tcp::socket socket);
    asio::awaitable<void> connectDirect(std::shared_ptr<reality::Conn> local, const std::string& host, std::uint16_t port);
    asio::awaitable<void> tunnel(std::shared_ptr<reality::Conn> local, const std::string& host, std::uint16_t port);
    asio::awaitable<base::Result<std::shared_ptr<reality::Conn>>> connectToServer();
    asio::awaitable<base::Status> sendVlessRequest(reality::Conn& conn, const std::string& host, std::uint16_t port);
    asio::awaitable<base::Status> readVlessResponse(reality::Conn& conn);
    asio::awaitable<void> relay(std::shared_ptr<reality::Conn> local, std::shared_ptr<reality::Conn> remote,
                                std::string dest, bool throughTunnel);

    void logEntry(std::string_view type, std::string_view message, std::string_view destAddr = {},
                  std::int64_t up = 0, std::int64_t down = 0) const;
    void addTraffic(std::uint64_t sent, std::uint64_t received);
    std::string serverHost() const;

    config::ClientConfig config;
    crypto::UUID userID;
    reality::Client reality;
    std::stop_source cancel;  // the session's cancellation: fired by Stop
    TaskCounter wg;

    asio::io_context io;
    std::optional<tcp::acceptor> listener;
    std::optional<tcp::endpoint> listenEndpoint;  // set once by Start
    std::unique_ptr<HTTPProxyBridge> httpBridge;   // on `io`, in front of the SOCKS5 listener
    std::vector<std::thread> threads;

    mutable std::shared_mutex statsMu;  // guards the totals
    std::uint64_t totalBytesSent = 0;
    std::uint64_t totalBytesRecv = 0;
    std::chrono::system_clock::time_point lastSpeedUpdate;  // kept; read by nothing

    BypassList bypassList;
    std::unique_ptr<RoutingEngine> routingEngine;
    std::unique_ptr<ProxyManager> proxyManager;
    std::shared_ptr<Compressor> compression;
    std::shared_ptr<Obfuscator> trafficObfuscation;

    std::atomic<std::shared_ptr<const LogCallback>> logCallback;
    mutable std::mutex settingsMutex;  // guards what the setters change while connections run
    std::optional<vless::MultihopInfo> multihopInfo;
    std::string mimicryProfile;
    bool paranoidMode = false;
    std::atomic<bool> started{false};
};

}  // namespace fernway::client
