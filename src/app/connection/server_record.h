// A tunnel server as every source describes it: the page's connection parameters, the back end's
// server list and, later, share links and subscriptions. One record for all of them, so that each
// way of choosing a server reaches the tunnel client through the same conversion.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/client_config.h"
#include "vless/header.h"

namespace fernway::app {

// A further server of a chain, reached through the one before it.
struct ServerHop {
    std::string Name;
    std::string Address;  // host:port
    std::string PublicKey;
    std::string ShortID;
    std::string ServerName;
    std::string Fingerprint;
};

struct ServerRecord {
    std::string ID;
    std::string Name;
    std::string Location;
    std::string Status;   // the back end's word ("online", "offline", "maintenance"), shown as it comes
    std::string Address;  // the (first) tunnel server as host:port
    std::string PublicKey;
    std::string ShortID;
    std::string ServerName;
    std::vector<std::string> ServerNames;
    std::string Fingerprint;
    bool RotateSNI = false;
    std::string SNIRotateInterval;
    std::string PinnedPublicKey;
    std::vector<ServerHop> Hops;  // the servers after this one, in order; empty for a single server
};

// Reads the keys the page and the back end use ("id", "name", "address", "public_key", "short_id",
// "server_name", "server_names", "fingerprint", "rotate_sni", "sni_rotate_interval",
// "pinned_public_key", "status", "location"); a missing value or one of another type counts as
// empty. "hops" (objects with "name", "address", "public_key", "short_id", "server_name",
// "fingerprint") is read only when "is_multihop" is present: its first element is this server
// itself, the rest become Hops.
ServerRecord serverRecordFromJson(const nlohmann::json& object);

// The same keys, for the page.
nlohmann::json toJson(const ServerRecord& record);

// The tunnel client's configuration for `userID` through this record's first server.
config::ClientConfig clientConfigFor(const ServerRecord& record, const std::string& userID,
                                     const std::string& localSocks5);

// The next hop of a chain as the multi-hop addon names it: the record's first further server.
vless::MultihopInfo multihopInfoFor(const ServerHop& hop, const std::string& userID);

}  // namespace fernway::app
