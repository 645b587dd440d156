/*
 * Finds which local addresses the system would use towards given hosts, by resolving each one and
 * connecting a UDP socket to it. The calls block the calling thread.
 */
#include "client/webrtc/webrtc_leak_test.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "transport/host_port.h"

namespace fernway::client {

std::vector<std::string> defaultStunEndpoints() {
    return {"stun.l.google.com:19302", "stun1.l.google.com:19302", "stun.stunprotocol.org:3478"};
}

std::vector<std::string> localAddressesTowards(const std::vector<std::string>& endpoints) {
    namespace asio = boost::asio;
    // Never run: the resolver and sockets need a context, but only their synchronous calls are
    // used.
    asio::io_context io;
    asio::ip::udp::resolver resolver(io);
    std::vector<std::string> addresses;
    for (const auto& endpoint : endpoints) {
        auto split = transport::SplitHostPort(endpoint);
        if (!split) continue;
        boost::system::error_code ec;
        const auto results = resolver.resolve(split->host, split->port, ec);
        if (ec || results.empty()) continue;
        // Created unopened; connect opens it for the IP version of the first resolved endpoint.
        asio::ip::udp::socket socket(io);
        // Connecting a UDP socket only picks the route and the local address.
        socket.connect(results.begin()->endpoint(), ec);
        if (ec) continue;
        const auto local = socket.local_endpoint(ec);
        // Duplicates are kept: three endpoints reached through one interface give the same address
        // three times.
        if (!ec) addresses.push_back(local.address().to_string());
    }
    return addresses;
}

}  // namespace fernway::client
