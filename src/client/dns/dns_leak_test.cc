/*
 * Looks a name up with the system's resolver, blocking the caller until it finishes, and returns
 * the distinct addresses as text. The io_context is never run, since the lookup is synchronous.
 */
#include "client/dns/dns_leak_test.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "transport/io_error.h"

namespace fernway::client {

base::Result<std::vector<std::string>> lookUpThroughSystem(std::string_view host) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto results = resolver.resolve(host, "", ec);
    if (ec) return base::wrapf(transport::ioError(ec), "failed to resolve via system");
    std::vector<std::string> addresses;
    for (const auto& entry : results) {
        auto text = entry.endpoint().address().to_string();
        // Keeps the first of any repeated address and the order the resolver gave.
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    return addresses;
}

}  // namespace fernway::client
