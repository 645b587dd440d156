/*
 * Brings a full tunnel up and takes it down again. Start validates the settings, clears what an
 * earlier run left, then creates the interface and device, adds routes, sets DNS and starts the
 * statistics thread; tearDown serves both a failed Start and Stop. Route changes pass through
 * journal, which knows what to undo. Two locks split the state shared with the statistics thread:
 * stopMu covers stopping, mu covers the handler and the traffic deltas. The free functions check
 * prerequisites and deal with changes an earlier run left recorded on disk.
 */
#include "vod/client.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/log.h"
#include "vod/obfuscated_bind.h"

namespace fernway::vod {

namespace {

constexpr auto kStatsInterval = std::chrono::seconds(1);

std::filesystem::path stateDirectoryOf(const ClientConfig& config) {
    return config.StateDirectory.empty() ? defaultStateDirectory() : config.StateDirectory;
}

base::Error tunCreationError(base::Error cause, int mtu) {
    std::string text = fmt::format(
        "failed to create TUN device: {}\n\nCommon causes on Linux:\n"
        "1. The program lacks the CAP_NET_ADMIN capability (run it as root, or grant it with: "
        "sudo setcap cap_net_admin+ep <program>)\n"
        "2. The kernel's TUN driver is not loaded (/dev/net/tun is missing: sudo modprobe tun)\n"
        "3. An interface named {} already exists\n"
        "4. Invalid MTU value (tried: {})",
        cause.text(), kInterfaceName, mtu);
    return base::Error::wrapText(std::move(text), std::move(cause));
}

// The 0.0.0.0/1 and 128.0.0.0/1 halves: longer than the default route, so they win over it
// without removing it.
platform::IPv4Route halfRange(std::uint8_t firstOctet) {
    return {{firstOctet, 0, 0, 0}, 1, std::nullopt, kInterfaceName};
}

}  // namespace

// journal is built from config and *routes, and members are initialised in the order the class
// declares them, so both must stay declared ahead of it.
Client::Client(ClientConfig clientConfig, Obfuscator keyedObfuscator, std::unique_ptr<platform::RouteTable> routeTable,
               std::unique_ptr<platform::TunnelDns> resolver)
    : config(std::move(clientConfig)),
      obfuscator(std::make_shared<const Obfuscator>(std::move(keyedObfuscator))),
      routes(std::move(routeTable)),
      journal(stateDirectoryOf(config) / kRouteStateFile, *routes),
      tunnelDns(std::move(resolver)) {}

// Stop joins statsTask; destroying a std::thread that is still joinable would end the process.
Client::~Client() { Stop(); }

void Client::SetStatsHandler(ClientStatsHandler handler) {
    std::lock_guard lock(mu);
    statsHandler = std::move(handler);
}

std::string Client::GetInterfaceName() const { return tunDevice ? tunDevice->name() : std::string(); }

base::Status Client::Start() {
    if (started) return base::Error("vod client was already started");
    // Set before the checks, so a Start that fails cannot be tried again on the same object.
    started = true;
    base::logf("[vOD] Starting client connecting to {}", config.Endpoint);

    // Everything that can be refused is checked before the system is touched.
    const int mtu = effectiveMTU(config.MTU);
    if (mtu != config.MTU) base::logf("[vOD] ⚠️  Invalid MTU {}, using default {}", config.MTU, kDefaultMTU);
    auto privateHex = keyToHex(config.PrivateKey, "private");
    if (!privateHex) return privateHex.error();
    auto publicHex = keyToHex(config.PublicKey, "public");
    if (!publicHex) return publicHex.error();
    base::logf("[vOD] Private key length: 32 bytes (64 hex chars)");
    base::logf("[vOD] Public key length: 32 bytes (64 hex chars)");

    auto address = interfaceAddress(config.Address);
    if (!address) return base::wrapf(address.error(), "failed to configure IP address");

    // Has to run before addRoutes, whose lookup of the current way to the server could otherwise
    // find a route of the earlier run.
    if (auto leftover = journal.UndoLeftover(); !leftover)
        return base::wrapf(leftover.error(), "failed to remove routes left by an earlier run");

    if (auto up = bringUp(*address, *privateHex, *publicHex, mtu); !up) {
        tearDown();
        return up;
    }
    if (auto routed = addRoutes(); !routed) {
        base::logf("[vOD] Error configuring routing: {}", routed.error());
        tearDown();
        return base::wrapf(routed.error(), "failed to configure routing");
    }
    base::logf("[vOD] Routing configured - all traffic will go through VPN");
    applyDns();
    // Started last: collectStats needs device to exist, and the failure paths above tear down
    // without joining a thread.
    statsTask = std::thread([this] { collectStats(); });
    base::logf("[vOD] WireGuard client started");
    return {};
}

base::Status Client::bringUp(const std::string& address, const std::string& privateHex, const std::string& publicHex,
                             int mtu) {
    base::logf("[vOD] Creating TUN device with MTU: {}", mtu);
    base::logf("[vOD] NOTE: the CAP_NET_ADMIN capability is required for TUN creation");
    auto tun = platform::createTUNInterface({kInterfaceName, address, mtu});
    if (!tun) return tunCreationError(tun.error(), mtu);
    // Kept in the member at once, so that tearDown closes the interface if a later step fails.
    tunDevice = std::move(*tun);
    base::logf("[vOD] ✅ TUN device created: {} (MTU: {})", tunDevice->name(), mtu);
    base::logf("[vOD] Interface {} configured with IP {}", tunDevice->name(), address);

    device = std::make_unique<wireguard::Device>(std::make_shared<ObfuscatedBind>(obfuscator), tunDevice);
    const std::string setText = fmt::format("private_key={}\npublic_key={}\nendpoint={}\nallowed_ip=0.0.0.0/0\n",
                                            privateHex, publicHex, config.Endpoint);
    if (auto configured = device->IpcSet(setText); !configured)
        return base::wrapf(configured.error(), "failed to configure WireGuard device");
    if (auto up = device->Up(); !up) return base::wrapf(up.error(), "failed to bring up WireGuard device");
    return {};
}

base::Status Client::addRoutes() {
    // The tunnel's own datagrams keep the way they take now, or they would loop into the tunnel.
    ObfuscatedBind resolver(obfuscator);
    auto endpoint = resolver.ParseEndpoint(config.Endpoint);
    if (!endpoint) return base::wrapf(endpoint.error(), "failed to resolve endpoint");
    const auto ip = (*endpoint)->DstToBytes();
    const bool ipv4Endpoint = isIPv4(ip);
    if (ipv4Endpoint) {
        platform::IPv4Address server{};
        // The address may be 4 bytes long or in the 16-byte IPv4-mapped form; the last four bytes
        // are right for both.
        std::copy(ip.end() - 4, ip.end(), server.begin());
        // Looked up before the half ranges exist, as afterwards the answer could be the tunnel
        // itself.
        auto current = routes->RouteTo(server);
        if (!current) return current.error();
        if (auto added = journal.Add(*current); !added) return added;
    }
    for (const std::uint8_t firstOctet : {0, 128})
        if (auto added = journal.Add(halfRange(firstOctet)); !added) return added;
    // The IPv6 block covers the whole address range, so with an IPv6 server it would also refuse
    // the tunnel's own datagrams.
    if (ipv4Endpoint)
        blockIPv6();
    else
        base::logf("[vOD] ⚠️  The endpoint is an IPv6 address: IPv6 traffic is not blocked and leaves beside the tunnel");
    return {};
}

// The tunnel carries IPv4 only, so IPv6 destinations are refused while it is up; otherwise they
// would leave beside it. Best effort: a system without IPv6 has nothing to leak that way.
void Client::blockIPv6() {
    // With a prefix length of 1 just the top bit counts: 0x00 covers the lower half of the IPv6
    // range and 0x80 the upper. If the second half fails, the first stays in the journal until
    // tearDown.
    for (const std::uint8_t firstByte : {0x00, 0x80}) {
        if (auto added = journal.Add(platform::IPv6Block{{firstByte}, 1}); !added) {
            base::logf("[vOD] ⚠️  IPv6 traffic is not blocked: {}", added.error());
            return;
        }
    }
    base::logf("[vOD] IPv6 traffic blocked while the tunnel is up");
}

// Best effort like the address: the tunnel works without it, and the user is told where lookups go.
void Client::applyDns() {
    if (auto applied = tunnelDns->Apply(kInterfaceName, config.DNS); !applied) {
        base::logf("[vOD] ⚠️  Failed to set DNS server {}: {} (name lookups keep going to the system's resolver)",
                   config.DNS, applied.error());
        return;
    }
    // Set on success alone, so tearDown calls Restore just when Apply succeeded.
    dnsApplied = true;
    base::logf("[vOD] DNS server {} set for {}", config.DNS, kInterfaceName);
}

// Undoes whatever part of Start took effect. Each step checks its own state first, so this copes
// with a half-finished Start and with being run again by Stop after a failed one. DNS goes back
// before the routes because its server is reached through them. The statistics thread must not be
// running, since device is destroyed here.
void Client::tearDown() {
    if (dnsApplied) {
        if (auto restored = tunnelDns->Restore(); !restored)
            base::logf("[vOD] Warning: failed to restore DNS settings: {}", restored.error());
        dnsApplied = false;
    }
    if (!journal.recorded().empty()) {
        base::logf("[vOD] Cleaning up routes...");
        (void)journal.UndoAll();
        base::logf("[vOD] Routes cleaned up");
    }
    if (device) device->Close();
    if (tunDevice) tunDevice->Close();
    device.reset();
    tunDevice.reset();
}

// The first call after Start does the work; a later one returns at once, even if the first is
// still tearing down. The statistics handler must not call this, as it runs on the very thread
// joined here.
void Client::Stop() {
    if (!started) return;
    {
        // Without this lock the flag could be set and the notification sent between the waiter's
        // check and its sleep, and the wake-up would be missed.
        std::lock_guard lock(stopMu);
        if (stopping) return;
        stopping = true;
    }
    stopRequested.notify_all();
    if (statsTask.joinable()) statsTask.join();
    tearDown();
}

void Client::collectStats() {
    std::unique_lock lock(stopMu);
    // wait_for returns false when the interval passes without a stop, which leads to a report, and
    // true once stopping is set, which ends the loop.
    while (!stopRequested.wait_for(lock, kStatsInterval, [this] { return stopping; })) {
        // Released while the device is queried and the handler runs, so Stop can set the flag
        // meanwhile.
        lock.unlock();
        reportTraffic(sumTrafficTotals(device->IpcGet()));
        lock.lock();
    }
}

void Client::reportTraffic(const TrafficTotals& totals) {
    ClientStatsHandler handler;
    std::optional<TrafficDelta> delta;
    {
        std::lock_guard lock(mu);
        delta = deltas.update(totals);
        // The handler is copied here and called after mu is released, so it may itself call
        // SetStatsHandler without a deadlock.
        handler = statsHandler;
    }
    if (delta && handler) handler(delta->sent, delta->received);
}

base::Result<std::unique_ptr<Client>> NewClient(ClientConfig config) {
    auto obfuscator = NewObfuscator(config.ObfuscationKey);
    if (!obfuscator) return base::wrapf(obfuscator.error(), "failed to create obfuscator");
    // Reads config, so it has to come before the move below.
    auto resolver = platform::systemTunnelDns(dnsStateFile(stateDirectoryOf(config)));
    return std::make_unique<Client>(std::move(config), std::move(*obfuscator), platform::systemRouteTable(),
                                    std::move(resolver));
}

namespace {

// Bit position of the capability in the mask: a CapEff value of hex 1000 has just this bit set.
constexpr int kCapNetAdmin = 12;

// The effective capability set of the calling thread; a namespace entered by one thread changes
// nothing here, but a thread that dropped its capabilities reads as such.
bool hasNetAdmin() {
    // If the file cannot be opened or has no CapEff line, the loop ends without a result and the
    // capability counts as absent.
    std::ifstream status("/proc/thread-self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("CapEff:")) continue;
        std::uint64_t mask = 0;
        std::istringstream(line.substr(7)) >> std::hex >> mask;
        return (mask >> kCapNetAdmin) & 1;
    }
    return false;
}

}  // namespace

base::Status CheckPrerequisites(const std::filesystem::path& tunDevice) {
    std::error_code missing;
    if (!std::filesystem::exists(tunDevice, missing))
        return base::errorf("vOD needs the TUN device {}, which this system does not have: load the driver with "
                            "\"sudo modprobe tun\" (in a container, pass the device in, e.g. --device /dev/net/tun)",
                            tunDevice.string());
    if (!hasNetAdmin())
        return base::errorf("vOD needs the CAP_NET_ADMIN capability to create its interface and routes: run the "
                            "program as root, or grant it with \"sudo setcap cap_net_admin+ep <program>\"");
    return {};
}

std::filesystem::path dnsStateFile(const std::filesystem::path& stateDirectory) {
    return stateDirectory / kDnsStateFile;
}

bool HasLeftoverChanges(const std::filesystem::path& stateDirectory) {
    std::error_code missing;
    return std::filesystem::exists(stateDirectory / kRouteStateFile, missing) ||
           std::filesystem::exists(dnsStateFile(stateDirectory), missing);
}

base::Status ResetLeftoverChanges(const std::filesystem::path& stateDirectory, const std::filesystem::path& resolvConf) {
    // The resolver first, as Stop does: its server is reached through the routes.
    auto resolver = platform::restoreLeftoverDns(dnsStateFile(stateDirectory), resolvConf);
    auto table = platform::systemRouteTable();
    auto routesBack = RouteJournal(stateDirectory / kRouteStateFile, *table).UndoLeftover();
    // Both steps have run by now. A resolver error takes precedence; otherwise the outcome of the
    // routes is returned.
    return resolver ? routesBack : resolver;
}

}  // namespace fernway::vod
