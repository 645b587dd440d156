// What the reference tunnel server is told on its command line.
#pragma once

#include <array>
#include <chrono>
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

// Clients prove they know the server's key in their ClientHello (reality/key_proof.h); every
// other connection is relayed to a fallback site. On when a key file is given.
struct RealityOptions {
    std::string keyFile;                                // the X25519 private key, URL-safe base64 without padding
    bool initKey = false;                               // make keyFile (mode 0600) when it is missing
    bool printPublicKey = false;                        // print the key clients are configured with, then exit
    std::vector<std::array<std::uint8_t, 8>> shortIds;  // zero-padded
    std::chrono::seconds maxTimeDiff{120};              // how far a client's clock may be off, either way
    std::string fallback;                               // HOST:PORT; empty: others are closed

    bool enabled() const { return !keyFile.empty(); }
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
    RealityOptions reality;
};

inline constexpr const char* kUsage =
    "usage: fernway-server --user UUID [--user UUID ...] [options]\n"
    "       fernway-server --reality-key FILE [--init-key] --print-public-key\n"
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
    "                          and only --user ids may register\n"
    "  --reality-key FILE      clients must prove they know this X25519 key in their ClientHello; the\n"
    "                          server answers them with TLS 1.3 and a certificate carrying its own proof\n"
    "  --init-key              make the --reality-key file (mode 0600) when it is missing\n"
    "  --print-public-key      print the public key clients are configured with (publicKey) and exit\n"
    "  --short-id HEX          a short id clients may send (repeatable; up to 16 hex digits)\n"
    "  --max-time-diff SECONDS how far a client's clock may be off, either way (default 120)\n"
    "  --fallback HOST:PORT    relay connections that do not prove the key there, byte for byte;\n"
    "                          without it they are closed\n";

base::Result<Options> parseOptions(int argc, char** argv);

}  // namespace fernway::server
