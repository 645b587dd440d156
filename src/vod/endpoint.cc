/*
 * Converts endpoint addresses, held as 4 or 16 raw bytes, to text or to an IPAddress, tells IPv4
 * from IPv6, and caches the endpoint object of the current sender. An address of another length
 * raises no error: it counts as not IPv4, gives an empty host in the text and no IPAddress.
 */
#include "vod/endpoint.h"

#include <algorithm>

#include "base/ip.h"
#include "transport/host_port.h"

namespace fernway::vod {

bool isIPv4(const wireguard::Bytes& ip) {
    if (ip.size() == 4) return true;
    if (ip.size() != 16) return false;
    base::IPBytes full{};
    std::copy(ip.begin(), ip.end(), full.begin());
    // A 16-byte address still counts as IPv4 when it is in the mapped form.
    return base::isIPv4Mapped(full);
}

std::string Endpoint::DstToString() const {
    std::string host;
    if (Addr.ip.size() == 4) {
        host = base::formatIPv4(std::span<const std::uint8_t, 4>(Addr.ip.data(), 4));
    } else if (Addr.ip.size() == 16) {
        base::IPBytes full{};
        std::copy(Addr.ip.begin(), Addr.ip.end(), full.begin());
        host = base::formatIP(full);
    }
    return transport::JoinHostPort(host, Addr.port);
}

wireguard::IPAddress Endpoint::DstIP() const {
    if (Addr.ip.size() == 4) {
        boost::asio::ip::address_v4::bytes_type bytes{};
        std::copy(Addr.ip.begin(), Addr.ip.end(), bytes.begin());
        return boost::asio::ip::address(boost::asio::ip::address_v4(bytes));
    }
    if (Addr.ip.size() == 16) {
        boost::asio::ip::address_v6::bytes_type bytes{};
        std::copy(Addr.ip.begin(), Addr.ip.end(), bytes.begin());
        return boost::asio::ip::address(boost::asio::ip::address_v6(bytes));
    }
    return std::nullopt;
}

const wireguard::EndpointPtr& SenderCache::endpoint() {
    // A changed sender gets a new object and the old one is not modified, so holders of an earlier
    // pointer keep the address they were given. The reference returned is to last itself; copy it
    // to keep it past the next change.
    if (!last || static_cast<const Endpoint&>(*last).Addr != sender) last = std::make_shared<Endpoint>(sender);
    return last;
}

}  // namespace fernway::vod
