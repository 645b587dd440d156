// What the reference tunnel server is told on its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "crypto/uuid.h"

namespace fernway::server {

// The vOD full tunnel beside the tunnel port: its panel in plain HTTP and a WireGuard endpoint whose
// datagrams are sealed. Off unless asked for, since it needs a TUN device and CAP_NET_ADMIN.
struct VODOptions {
    bool enabled = false;
    std::string panelHost;  // empty: the tunnel's listen host
    std::uint16_t panelPort = 80;
    std::uint16_t udpPort = 51820;
    std::string endpoint;    // what clients are told to send to; empty: the listen host and udpPort
    std::string backendURL;  // empty: tokens are not checked and only --user ids may register
};

struct Options {
    std::string listenHost = "127.0.0.1";
    std::uint16_t listenPort = 10443;
    std::uint16_t latencyPort = 8080;  // 0: no latency port
    std::vector<std::string> serverNames = {"www.example.com"};
    std::vector<crypto::UUID> users;
    std::string certificateFile;  // with keyFile; otherwise a self-signed one is made for serverNames
    std::string keyFile;
    bool tls13Only = false;
    unsigned threads = 1;
    VODOptions vod;
};

inline constexpr const char* kUsage =
    "usage: fernway-server --user UUID [--user UUID ...] [options]\n"
    "  --listen HOST:PORT      tunnel port (default 127.0.0.1:10443)\n"
    "  --latency-port PORT     port that only accepts, for latency checks (default 8080, 0 for none)\n"
    "  --name NAME             a server name the certificate carries (repeatable; default www.example.com)\n"
    "  --cert FILE --key FILE  PEM certificate and key instead of a self-signed certificate\n"
    "  --tls13-only            refuse TLS 1.2\n"
    "  --threads N             worker threads (default 1)\n"
    "  --vod                   also serve the vOD full tunnel (needs /dev/net/tun and CAP_NET_ADMIN): the\n"
    "                          panel in plain HTTP and a sealed WireGuard endpoint on the interface \"vods\"\n"
    "                          with the tunnel gateway 10.10.0.1/24; clients get addresses from 10.10.0.2\n"
    "  --vod-panel HOST:PORT   the panel (default: the --listen host, port 80)\n"
    "  --vod-port PORT         the sealed WireGuard UDP port (default 51820)\n"
    "  --vod-endpoint HOST:PORT  the endpoint clients are given (default: the --listen host, --vod-port)\n"
    "  --vod-backend URL       check panel tokens with this back end; without it tokens are not checked\n"
    "                          and only --user ids may register\n";

base::Result<Options> parseOptions(int argc, char** argv);

}  // namespace fernway::server
