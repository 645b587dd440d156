/*
 * Recognises requests that would come back to this process, in two independent ways: by comparing
 * the target's host and port with known listener endpoints, and by finding a random per-process
 * mark in the Via headers. Names are not resolved, so a name other than a localhost one can only
 * be caught by the mark.
 */
#include "client/http_bridge/loop_guard.h"

#include <random>

#include <fmt/format.h>

#include "base/text.h"

namespace fernway::client {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

bool isLocalhostName(std::string_view host) {
    const std::string name = base::toLower(host);
    return name == "localhost" || name.ends_with(".localhost");
}

asio::ip::address unmapped(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool reaches(std::string_view host, const asio::ip::address& listener) {
    const bool listenerLocal = listener.is_loopback() || listener.is_unspecified();
    if (isLocalhostName(host)) return listenerLocal;
    boost::system::error_code ec;
    const auto target = unmapped(asio::ip::make_address(host, ec));
    if (ec) return false;
    return target == unmapped(listener) || target.is_unspecified() || (target.is_loopback() && listenerLocal);
}

std::string drawMark() {
    std::random_device random;
    return fmt::format("1.1 fernway-{:08x}{:08x}", random(), random());
}

}  // namespace

bool reachesListener(std::string_view host, unsigned short port, std::span<const asio::ip::tcp::endpoint> listeners) {
    for (const auto& listener : listeners)
        if (listener.port() == port && reaches(host, listener.address())) return true;
    return false;
}

const std::string& forwardMark() {
    static const std::string mark = drawMark();
    return mark;
}

bool carriesForwardMark(const http::fields& fields) {
    const auto [first, last] = fields.equal_range(http::field::via);
    for (auto via = first; via != last; ++via)
        if (std::string_view(via->value()).find(forwardMark()) != std::string_view::npos) return true;
    return false;
}

// insert adds a further Via field and keeps those of earlier proxies, which is why the check above
// walks the whole range.
void addForwardMark(http::fields& fields) { fields.insert(http::field::via, forwardMark()); }

}  // namespace fernway::client
