// The development back end's settings file: accounts, invite codes, the tunnel servers it hands
// out and the token lifetimes. JSON, written whole and atomically with permissions 0600, because
// it holds password hashes and invite codes.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace fernway::backend {

struct Account {
    std::string username;
    std::string passwordHash;  // see password_hash.h
    std::string userId;        // UUID; the tunnel server must know it
    bool banned = false;
    std::string subscriptionWarning;  // shown by the page after sign-in when not empty
};

struct TunnelServer {
    std::string id, name, url, location;
    std::string address;  // host:port of the tunnel server
    std::string publicKey, shortId, serverName, fingerprint = "chrome";
    bool rotateSni = false;
    std::vector<std::string> serverNames;
    std::string sniRotateInterval;
    // Shown on the page's server card: "online", "offline" or "maintenance". Nothing probes the
    // servers here, so an entry is online unless its settings say otherwise.
    std::string status = "online";
};

struct Settings {
    std::vector<Account> accounts;
    std::vector<std::string> inviteCodes;  // each one signs up one account
    std::vector<TunnelServer> servers;     // the first one is the user's configuration
    std::vector<std::string> acceptedVersions;
    std::chrono::seconds accessTtl{3600};
    std::chrono::seconds refreshTtl{30 * 24 * 3600};
};

// Bounded: the file is ours, but a mistaken path must not make us read a disk image.
inline constexpr std::size_t kMaxSettingsSize = 4 << 20;

// A server as the file keeps it and as the server list hands it out.
base::OrderedJson toJson(const TunnelServer& server);

base::Result<Settings> loadSettings(const std::filesystem::path& file);
base::Status saveSettings(const std::filesystem::path& file, const Settings& settings);

}  // namespace fernway::backend
