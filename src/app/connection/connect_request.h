// What Connect reads from the page's connection parameters: the server with its chain, the user,
// and for a chain the next hop that the multi-hop addon names.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/connection/server_record.h"
#include "base/error.h"
#include "vless/header.h"

namespace fernway::app {

struct ConnectRequest {
    ServerRecord server;
    std::string userID;
    std::optional<vless::MultihopInfo> multihop;  // set for a chain of two or more servers
};

// Fails for a chain whose exit node is not described, or that has no user, public key or short id.
base::Result<ConnectRequest> readConnectRequest(const nlohmann::json& params);

}  // namespace fernway::app
