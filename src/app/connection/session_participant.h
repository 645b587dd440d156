// The parts of the application that take part in every connection: the vOD keys and the Z-Aduza
// switch shape the configuration, the DNS port and the system proxy settings shape the client,
// the routing rules and the system proxy follow its start and stop. The connection controller
// calls each in the order they were added, so it knows none of them.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "config/client_config.h"

namespace fernway::client {
class Client;
}

namespace fernway::app {

// The error of an attempt that Disconnect cancelled.
inline constexpr std::string_view kConnectCancelled = "connection cancelled";

// One connection attempt while it is being prepared.
struct ConnectPlan {
    nlohmann::json params;      // the page's connection parameters
    std::string address;        // the server as host:port, after repair
    config::ClientConfig config;  // what the tunnel client is built from
};

class SessionParticipant {
public:
    virtual ~SessionParticipant() = default;
    // Before the tunnel client is made. A failure ends the attempt with that error; `cancel` is the
    // attempt's own (Disconnect while connecting).
    virtual base::Status prepare(ConnectPlan&, std::stop_token) { return {}; }
    // The client is made and not yet started.
    virtual void configure(client::Client&) {}
    // The client runs. Failures are logged here and never end the connection.
    virtual void started(client::Client&) {}
    // Before the client stops, whether Disconnect or a cancelled attempt stops it.
    virtual void stopping(client::Client&) {}
};

}  // namespace fernway::app
