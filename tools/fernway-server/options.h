// What the reference tunnel server is told on its command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "crypto/uuid.h"

namespace fernway::server {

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
};

inline constexpr const char* kUsage =
    "usage: fernway-server --user UUID [--user UUID ...] [options]\n"
    "  --listen HOST:PORT      tunnel port (default 127.0.0.1:10443)\n"
    "  --latency-port PORT     port that only accepts, for latency checks (default 8080, 0 for none)\n"
    "  --name NAME             a server name the certificate carries (repeatable; default www.example.com)\n"
    "  --cert FILE --key FILE  PEM certificate and key instead of a self-signed certificate\n"
    "  --tls13-only            refuse TLS 1.2\n"
    "  --threads N             worker threads (default 1)\n";

base::Result<Options> parseOptions(int argc, char** argv);

}  // namespace fernway::server
