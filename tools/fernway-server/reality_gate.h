// With the key proof on, what the server does first on a connection: read the ClientHello and
// let a client that proves it knows our key on to TLS; relay anything else, byte for byte, to
// the fallback site (or close it), so that a prober meets that site and nothing of ours.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "reality_admission.h"
#include "reality_certificate.h"

namespace fernway::server {

struct RealityServer {
    RealityKeys keys;
    ProvingIdentity identity;
    std::string fallback;  // HOST:PORT; empty: unproven connections are closed
};

struct Admitted {
    std::vector<std::uint8_t> readAlready;  // the client's first bytes, for TLS to read again
    Admission admission;
    std::string serverName;
};

boost::asio::awaitable<std::optional<Admitted>> gate(boost::asio::ip::tcp::socket& socket, const RealityServer& server,
                                                     std::chrono::steady_clock::duration limit);

}  // namespace fernway::server
