// The connection and its tunnel client: Connect and Disconnect as one state machine
// (idle → connecting → connected → disconnecting → idle), the status, statistics and log the page
// polls, and the running client for the controllers that front its services.
//
// The lock guards only the state and never waits on the network: a status poll answers at once
// while a connect probes a slow server, and Disconnect during a connect cancels it (the probe,
// the vOD exchange and the listener are all given up) and waits for it to leave nothing behind.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/connection/connection_log.h"
#include "app/connection/session_participant.h"
#include "app/connection/vpn_stats.h"
#include "app/operations/operation_binder.h"
#include "base/error.h"
#include "platform/system_proxy_settings.h"
#include "reality/pin.h"

namespace fernway::client {
class Client;
}

namespace fernway::app {

enum class ConnectionState { idle, connecting, connected, disconnecting };
std::string_view stateText(ConnectionState state);

class ConnectionController {
public:
    struct Settings {
        std::filesystem::path settingsDir;  // where a vOD session keeps its route journal
        std::string localSocks5;            // where a connection's SOCKS5 listener opens
        std::shared_ptr<reality::PinStore> pins;
        // The desktop's proxy settings the session's proxy switch drives; null: the user's own.
        std::shared_ptr<platform::SystemProxySettings> proxySettings;
    };

    // `executor` runs the probe before connecting; `log` is the page's connection log.
    ConnectionController(Settings settings, boost::asio::thread_pool& executor, ConnectionLog& log);
    ~ConnectionController();
    ConnectionController(const ConnectionController&) = delete;
    ConnectionController& operator=(const ConnectionController&) = delete;

    // Called at every connection, in the order added. Added while the App is built, before any call.
    void addParticipant(SessionParticipant& participant);

    base::Status Connect(nlohmann::json params);
    // Ends the connection, or cancels the one being made.
    base::Status Disconnect();

    nlohmann::json GetStatus();
    nlohmann::json GetStats() const { return stats.stats(); }
    void UpdateStats(std::uint64_t bytesSent, std::uint64_t bytesReceived, std::chrono::nanoseconds latency) {
        stats.update(bytesSent, bytesReceived, latency);
    }
    nlohmann::json GetConnectionLogs() const { return log.entries(); }

    // The client while connected; null while connecting, disconnecting or idle. Holding it keeps
    // the client alive, not connected: a Disconnect meanwhile stops it.
    std::shared_ptr<client::Client> session() const;
    bool connected() const;
    ConnectionState state() const;

    static std::span<const Operation<ConnectionController>> operations();

private:
    // Everything that may take a while, without the lock; the client once it runs.
    // Repairs the address in `params` where it needs it.
    base::Result<std::shared_ptr<client::Client>> establish(nlohmann::json& params, std::stop_token cancel);
    // Stops a client within a bound; a stop that overruns goes on on a thread the controller joins last.
    void stopClient(std::shared_ptr<client::Client> client);
    // The connection ended, or an attempt failed: `failure` (empty for a Disconnect) becomes the
    // status's last error.
    void settle(std::string failure);

    const Settings settings;
    boost::asio::thread_pool& executor;
    ConnectionLog& log;
    VPNStats stats;
    std::vector<SessionParticipant*> participants;

    mutable std::mutex mu;  // guards the fields below; never held across a wait on the network
    std::condition_variable changed;  // the state moved
    ConnectionState current = ConnectionState::idle;
    std::shared_ptr<client::Client> client;  // set while connected
    std::stop_source attempt;                // the current connect's cancellation
    std::string lastError;                   // why the last attempt failed, until the next one
    std::vector<std::jthread> stoppingClients;  // stops that outlived their bound
};

}  // namespace fernway::app
