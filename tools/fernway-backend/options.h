// What the development back end is told on its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "settings.h"

namespace fernway::backend {

struct Options {
    std::string settingsFile;
    bool init = false;          // create the settings file and stop
    bool printUserIds = false;  // print the user ids of the accounts and stop
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 8080;
    // Overrides of the first server entry (the one /api/client/config hands out).
    std::optional<std::string> tunnelServer, publicKey, shortId, serverName;
    std::optional<std::chrono::seconds> accessTtl, refreshTtl;
    std::vector<std::string> acceptedVersions;
};

inline constexpr const char* kUsage =
    "usage: fernway-backend --settings FILE [options]\n"
    "  --settings FILE          accounts, invite codes, servers and token lifetimes (JSON, mode 0600);\n"
    "                           made with a demo account when missing\n"
    "  --init                   create FILE (it must not exist), print the demo account and stop\n"
    "  --print-user-ids         print the user id of every account that is not banned, one a line, and stop\n"
    "  --listen HOST:PORT       where to serve plain HTTP (default 127.0.0.1:8080)\n"
    "  --tunnel-server HOST:PORT  the tunnel server of the first server entry (its address and url)\n"
    "  --public-key B64         its public key (URL-safe base64, 32 bytes)\n"
    "  --short-id HEX           its short id (up to 16 hexadecimal digits)\n"
    "  --server-name NAME       the server name it presents\n"
    "  --access-ttl SECONDS     access token lifetime (default from FILE, else 3600)\n"
    "  --refresh-ttl SECONDS    refresh token lifetime (default from FILE, else 2592000)\n"
    "  --accept-version V       a client version the version check accepts besides this build's (repeatable)\n"
    "  --help                   this text\n";

// Empty result with `help` set when --help was asked for.
base::Result<Options> parseOptions(int argc, char** argv, bool& help);

// Applies the overrides of the command line to the settings read from the file.
void applyOverrides(const Options& options, Settings& settings);

}  // namespace fernway::backend
