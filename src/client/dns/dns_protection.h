// DNS protection as a session service: a local DNS forwarder whose every query goes, over TCP,
// through the session's own SOCKS5 listener to a public resolver, so lookups take the tunnel like
// the traffic they are for. It changes no system settings: it serves whatever is pointed at it.
// Its state is the truth: enabled means a forwarder is serving, and when the port cannot be
// bound the reason is kept for the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "client/dns/dns_forwarder.h"
#include "client/session/session_service.h"

namespace fernway::client {

inline constexpr std::uint16_t kDefaultDNSPort = 53;
// One query's whole exchange with the resolver through the tunnel.
inline constexpr std::chrono::seconds kDNSExchangeLimit{5};

struct DNSProtectionStats {
    bool enabled = false;
    std::uint64_t queriesRouted = 0, queriesBlocked = 0, leaksDetected = 0;
    std::vector<std::string> dnsServers;
    std::vector<std::string> listening;  // the forwarder's addresses while it serves
    std::string error;                   // why the last Enable did not serve, or empty
};

class DNSProtection final : public SessionService {
public:
    // Cloudflare's two, Quad9's first, Google's two.
    static std::vector<std::string> defaultServers();

    explicit DNSProtection(std::uint16_t listenPort = kDefaultDNSPort,
                           std::chrono::steady_clock::duration exchangeLimit = kDNSExchangeLimit);
    ~DNSProtection() override;

    std::string_view name() const override { return "DNS protection"; }
    // Keeps what Enable needs from the session, then enables; a failure to enable is logged and
    // leaves the service disabled but in the session.
    base::Status start(SessionContext& session) override;
    void stop() override { (void)Disable(); }

    // Starts the forwarder; fails, and stays disabled, when it cannot listen (port 53 needs
    // privileges on most systems), or before the session has started.
    base::Status Enable();
    // Stops the forwarder; queries in flight are cancelled and waited for at most 2 seconds.
    base::Status Disable();
    bool IsEnabled() const;

    // Resolvers as IP addresses, each optionally with a port ("1.1.1.1", "[::1]:5353"); port 53
    // when none. Only the first is asked. Takes effect for the next query.
    void SetDNSServers(std::vector<std::string> servers);
    std::vector<std::string> GetDNSServers() const;
    // Takes effect at the next Enable; 0 asks for any free port.
    void SetListenPort(std::uint16_t port);

    DNSProtectionStats GetStats() const;

private:
    struct Session {
        boost::asio::io_context& io;
        std::stop_token stop;
        std::string socks5Host, socks5Port;
    };
    using Servers = std::shared_ptr<const std::vector<std::string>>;

    mutable std::shared_mutex mu;  // guards everything below but the counters and the servers
    std::optional<Session> session;
    std::uint16_t port;
    const std::chrono::steady_clock::duration exchangeLimit;
    std::shared_ptr<dns::Forwarder> forwarder;  // while enabled
    std::string lastError;
    // Swapped whole, so a query takes the list of its moment without the lock Disable holds
    // while it waits for the queries.
    std::shared_ptr<std::atomic<Servers>> servers;
    const std::shared_ptr<dns::Counters> counters = std::make_shared<dns::Counters>();
};

}  // namespace fernway::client
