// The server's REALITY key: read from its file (made there on request, readable by the owner
// only) and never built in, and what the server keeps to answer clients that prove it.
#pragma once

#include <string>

#include "base/error.h"
#include "options.h"
#include "reality_gate.h"

namespace fernway::server {

struct MadeRealityServer {
    RealityServer server;
    std::string publicKey;  // as clients are configured with it: URL-safe base64 without padding
};

base::Result<MadeRealityServer> makeRealityServer(const RealityOptions& options);

}  // namespace fernway::server
