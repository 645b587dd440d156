// The tunnel client of one connected session, as the application holds it: built from the
// configuration and the services whoever builds it chose, it runs one kind of session (the local
// proxies, or the vOD full tunnel when the configuration enables it) and keeps what both share:
// the dialer, the routing engine, the bypass list, the settings of the moment, the connection log
// and the byte totals. The application makes one at connect time and drops it at disconnect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"
#include "client/client_state.h"
#include "client/http_bridge/http_proxy_bridge.h"
#include "client/session/session_services.h"
#include "client/sysproxy/proxy_manager.h"
#include "client/tunnel_session.h"
#include "config/client_config.h"
#include "reality/pin.h"

namespace fernway::client {

class Client {
public:
    // Checks the configuration and builds the dialer and the session; opens nothing. With `pins`,
    // the server's key is remembered on first use and held to afterwards (a configured pin wins).
    // With the vod section enabled the session is the full tunnel, which holds `services` without
    // starting them; its route state file goes to `vodStateDirectory` (empty: the settings
    // directory).
    static base::Result<std::unique_ptr<Client>> New(config::ClientConfig config, SessionServices services,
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
    void Wait() { tunnel->wait(); }

    void SetLogCallback(LogCallback callback) { state.logEntry.set(std::move(callback)); }
    void SetMultihopInfo(std::optional<vless::MultihopInfo> info);
    void SetMimicryProfile(std::string profile);
    std::string GetMimicryProfile() const { return state.settings.mimicryProfile(); }
    void SetParanoidMode(bool enabled);
    bool GetParanoidMode() const { return state.settings.paranoid(); }
    void SetBypassList(std::vector<std::string> entries) { state.bypass.Set(std::move(entries)); }
    std::vector<std::string> GetBypassList() const { return state.bypass.Get(); }

    // Bytes carried from local applications to destinations, and back, over finished relays.
    std::pair<std::uint64_t, std::uint64_t> GetStats() const { return state.traffic.get(); }
    const config::ClientConfig& GetConfig() const { return state.config; }
    // The listener's address once started (the port is real when the configuration asked for 0).
    std::optional<boost::asio::ip::tcp::endpoint> GetListener() const { return tunnel->listener(); }

    // The session's services by type (the HTTP bridge, the payload compressor, ...), as chosen at
    // New: started after the listener and stopped with the session. Null when absent.
    template <class T>
    std::shared_ptr<T> service() const {
        return tunnel->services().get<T>();
    }

    bool shouldBypass(std::string_view host) const { return state.bypass.shouldBypass(host); }
    RoutingEngine& GetRoutingEngine() { return state.routing; }
    // The HTTP proxy bridge in front of the SOCKS5 listener, once started; null without one.
    HTTPProxyBridge* GetHTTPBridge();

    // The user's system proxy, pointed at the HTTP bridge and back; fails with
    // "proxy manager is not initialized" when the client has none.
    base::Status SetSystemProxy(bool enable);
    base::Result<bool> GetSystemProxyStatus();

    // Stops accepting new local connections; those already open go on. Closes at once, from any
    // thread, whether or not the loop still runs.
    void CloseListener() { tunnel->closeListener(); }
    // For tests that cannot wait the real time; set before Start.
    void SetHandshakeTimeout(std::chrono::steady_clock::duration timeout) { state.timings.handshakeTimeout = timeout; }
    void SetHalfOpenIdleLimit(std::chrono::steady_clock::duration limit) { state.timings.halfOpenIdleLimit = limit; }
    // Vision framing without its pauses between chunks, for tests and measurements of the framing alone.
    void SetVisionPacing(bool enabled) { state.timings.visionPacing = enabled; }

    // Logs which device this is, at start; nothing is sent anywhere.
    base::Status SendDeviceInfo() const;
    base::Result<std::string> GetDeviceID() const;
    // Whether this session is the vOD full tunnel rather than the local proxies.
    bool IsFullTunnel() const { return tunnel->isFullTunnel(); }

private:
    Client(config::ClientConfig config, crypto::UUID userID, reality::Config dialerConfig);

    ClientState state;
    // After the state it reports into, so that it ends first.
    std::unique_ptr<TunnelSession> tunnel;
    std::atomic<bool> started{false};
};

}  // namespace fernway::client
