/*
 * Turns the local DNS forwarder on and off for a session and supplies the function that sends its
 * queries out through the session's SOCKS5 listener. `start` records the session and then tries
 * `Enable`, which needs that record; `Disable` stops the forwarder but keeps the record, so
 * enabling again works. `mu` guards the session, the port, the forwarder and the last error. The
 * server list sits outside it in an atomic pointer, shared with the forwarding function, so
 * queries read it without the lock.
 */
#include "client/dns/dns_protection.h"

#include <fmt/ranges.h>

#include "base/log.h"
#include "client/dns/dns_exchange.h"
#include "transport/host_port.h"

namespace fernway::client {
namespace {

constexpr auto kStopLimit = std::chrono::seconds(2);

// "1.1.1.1" is port 53; "host:port" and "[v6]:port" keep theirs; a bare IPv6 address gets brackets.
std::string resolverTarget(const std::string& server) {
    if (auto split = transport::SplitHostPort(server); split && !split->port.empty())
        return transport::JoinHostPort(split->host, split->port);
    return transport::JoinHostPort(server, kDefaultDNSPort);
}

}  // namespace

std::vector<std::string> DNSProtection::defaultServers() {
    return {"1.1.1.1", "1.0.0.1", "9.9.9.9", "8.8.8.8", "8.8.4.4"};
}

DNSProtection::DNSProtection(std::uint16_t listenPort, std::chrono::steady_clock::duration limit)
    : port(listenPort),
      exchangeLimit(limit),
      servers(
          std::make_shared<std::atomic<Servers>>(std::make_shared<const std::vector<std::string>>(defaultServers()))) {}

// Stops the forwarder first, so the session's loop must still be running here: the stop waits for
// tasks that run on it.
DNSProtection::~DNSProtection() { (void)Disable(); }

base::Status DNSProtection::start(SessionContext& context) {
    {
        // Scoped so that the lock is released before `Enable`, which takes the same mutex and
        // would otherwise deadlock.
        std::unique_lock lock(mu);
        session.emplace(Session{context.io, context.tasks.token(), context.socks5Host, context.socks5Port});
    }
    // The service stays part of the session either way, so that the page can enable it later
    // (after the port is freed) and the session's stop still reaches it.
    if (auto enabled = Enable(); !enabled) {
        base::logf("[Client] Warning: failed to enable DNS protection: {}", enabled.error());
        base::logf("[Client] Note: DNS protection may require root/admin privileges");
    }
    return {};
}

base::Status DNSProtection::Enable() {
    std::unique_lock lock(mu);
    // Enabling twice succeeds without touching the running forwarder.
    if (forwarder) return {};
    if (!session) return base::errorf("DNS protection needs a running session");
    // Captures copies and shared pointers, not `this`, since a query may outlast a timed-out
    // `Disable` and this object with it. The proxy address and time limit stay as they were at
    // enabling; the server list does not.
    auto forward = [resolvers = servers, host = session->socks5Host, socksPort = session->socks5Port,
                    limit = exchangeLimit](
                       dns::Forwarder::Executor executor, std::vector<std::uint8_t> query,
                       std::stop_token stop) -> boost::asio::awaitable<base::Result<std::vector<std::uint8_t>>> {
        // One snapshot for the whole query: a concurrent `SetDNSServers` cannot empty the list
        // between the check and `front()`.
        const Servers list = resolvers->load();
        if (list->empty()) co_return base::errorf("no DNS servers configured");
        dns::Exchange exchange{host, socksPort, resolverTarget(list->front()), limit};
        // `query` is passed as a view of this coroutine's own parameter, which lives until the
        // awaited exchange returns.
        co_return co_await dns::exchangeThroughSocks5(executor, std::move(exchange), query, stop);
    };
    // The counters belong to this object and are handed to each new forwarder, so totals continue
    // across disabling and enabling.
    auto serving = std::make_shared<dns::Forwarder>(session->io, session->stop, std::move(forward), counters);
    if (auto started = serving->start(port); !started) {
        auto failure = base::wrapf(started.error(), "DNS forwarder not running");
        // Kept for `GetStats` until a later `Enable` succeeds. `forwarder` is still null, so that
        // call makes a fresh attempt.
        lastError = failure.text();
        base::logf("[DNSProtection] ⚠️  Cannot bind to port {} (ports below 1024 need privileges): {}", port,
                   started.error());
        return failure;
    }
    lastError.clear();
    forwarder = std::move(serving);
    base::logf("[DNSProtection] ✅ DNS protection enabled");
    base::logf("[DNSProtection] Listening on {}", fmt::join(forwarder->addresses(), ", "));
    return {};
}

base::Status DNSProtection::Disable() {
    std::unique_lock lock(mu);
    if (!forwarder) return {};
    // The lock is held during this wait, so `GetStats` and `IsEnabled` can block for up to
    // `kStopLimit`. Tasks still running afterwards hold their own reference, and the reset below
    // drops only this one.
    if (!forwarder->stop(kStopLimit)) base::logf("[DNSProtection] ⚠️  Some DNS queries did not finish in time");
    forwarder.reset();
    base::logf("[DNSProtection] DNS protection disabled");
    return {};
}

bool DNSProtection::IsEnabled() const {
    std::shared_lock lock(mu);
    return forwarder != nullptr;
}

void DNSProtection::SetDNSServers(std::vector<std::string> list) {
    base::logf("[DNSProtection] DNS servers updated: [{}]", fmt::join(list, " "));
    // Replaces the whole list at once; a running forwarder uses it from its next query without a
    // restart. An empty list is accepted, and queries then fail and count as blocked.
    servers->store(std::make_shared<const std::vector<std::string>>(std::move(list)));
}

std::vector<std::string> DNSProtection::GetDNSServers() const { return *servers->load(); }

void DNSProtection::SetListenPort(std::uint16_t listenPort) {
    std::unique_lock lock(mu);
    // Read only by `Enable`, so a running forwarder keeps its old port until it is disabled and
    // enabled again.
    port = listenPort;
}

DNSProtectionStats DNSProtection::GetStats() const {
    std::shared_lock lock(mu);
    DNSProtectionStats stats;
    stats.enabled = forwarder != nullptr;
    // The counters are loaded one by one while queries run, so they may not all describe the same
    // instant.
    stats.queriesRouted = counters->queriesRouted;
    stats.queriesBlocked = counters->queriesBlocked;
    stats.leaksDetected = counters->leaksDetected;
    stats.dnsServers = *servers->load();
    if (forwarder) stats.listening = forwarder->addresses();
    stats.error = lastError;
    return stats;
}

}  // namespace fernway::client
