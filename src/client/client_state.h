// What a connected session shares with the Client the application holds, whichever kind of
// session it is: the configuration and the dialer, the routing engine and the bypass list, the
// settings the page changes while connections run, the connection log and the byte totals. The
// Client owns it and outlives the session, which uses it by reference.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "client/bypass_list.h"
#include "client/routing/routing_engine.h"
#include "client/session/connection_log_sink.h"
#include "config/client_config.h"
#include "crypto/uuid.h"
#include "reality/client.h"
#include "vless/header.h"

namespace fernway::client {

// How long a local application has, from connecting, to finish the SOCKS5 greeting and request.
inline constexpr std::chrono::seconds kSOCKS5HandshakeTimeout{15};
// How long a connection that one side has half-closed stays open with nothing moving the other way.
inline constexpr std::chrono::minutes kHalfOpenIdleLimit{2};

// The settings of the moment that each tunnelled request reads once, when its upstream is built.
class TunnelSettings {
public:
    struct Snapshot {
        std::optional<vless::MultihopInfo> next;
        std::string mimicryProfile;
    };

    void setMultihop(std::optional<vless::MultihopInfo> info);
    void setMimicryProfile(std::string profile);
    std::string mimicryProfile() const;
    void setParanoid(bool enabled);
    bool paranoid() const;
    Snapshot snapshot() const;

private:
    mutable std::mutex settingsMutex;  // guards what the setters change while connections run
    std::optional<vless::MultihopInfo> multihopInfo;
    std::string profile;
    bool paranoidMode = false;
};

// Bytes carried from local applications to destinations, and back: over finished relays, or as
// the full tunnel reports them.
class TrafficTotals {
public:
    void add(std::uint64_t sent, std::uint64_t received);
    std::pair<std::uint64_t, std::uint64_t> get() const;

private:
    mutable std::shared_mutex statsMu;  // guards the totals
    std::uint64_t totalBytesSent = 0;
    std::uint64_t totalBytesRecv = 0;
};

// For tests and measurements that cannot wait the real time or want the framing alone; set
// before Start.
struct ProxyTimings {
    std::chrono::steady_clock::duration handshakeTimeout = kSOCKS5HandshakeTimeout;
    std::chrono::steady_clock::duration halfOpenIdleLimit = kHalfOpenIdleLimit;
    bool visionPacing = true;
};

struct ClientState {
    ClientState(config::ClientConfig c, crypto::UUID user, reality::Config dialer)
        : config(std::move(c)), userID(user), reality(std::move(dialer)) {}

    const config::ClientConfig config;
    const crypto::UUID userID;
    reality::Client reality;
    RoutingEngine routing;
    BypassList bypass;
    ConnectionLogSink logEntry;
    TunnelSettings settings;
    TrafficTotals traffic;
    ProxyTimings timings;
    std::chrono::system_clock::time_point lastSpeedUpdate = std::chrono::system_clock::now();  // kept; read by nothing
};

}  // namespace fernway::client
