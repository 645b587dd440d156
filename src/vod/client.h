// The full tunnel: the "vOD" interface, our WireGuard device on it sending through the sealing
// bind, the routes that send every IPv4 destination into it and refuse every IPv6 one (the tunnel
// carries IPv4 only), the machine's lookups sent to the tunnel's resolver, and a once-a-second
// report of the traffic. Every route and the earlier resolver setting are recorded before they
// change (see RouteJournal and TunnelDns), so Stop, a start that fails part-way and the next start
// after a crash all leave the machine as it was.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/error.h"
#include "platform/route_table.h"
#include "platform/tun_interface.h"
#include "platform/tunnel_dns.h"
#include "vod/client_config.h"
#include "vod/obfuscator.h"
#include "vod/route_journal.h"
#include "vod/traffic_stats.h"
#include "wireguard/device.h"

namespace fernway::vod {

inline constexpr const char* kInterfaceName = "vOD";
inline constexpr const char* kDnsStateFile = "vod_dns.json";

// Bytes sent, then bytes received, since the previous call.
using ClientStatsHandler = std::function<void(std::uint64_t sent, std::uint64_t received)>;

class Client {
public:
    Client(ClientConfig clientConfig, Obfuscator keyedObfuscator, std::unique_ptr<platform::RouteTable> routeTable,
           std::unique_ptr<platform::TunnelDns> resolver);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    void SetStatsHandler(ClientStatsHandler handler);
    // Brings the tunnel up, or fails having undone every change it made. Once per Client.
    base::Status Start();
    // Removes the routes, closes the device and the interface, ends the statistics task.
    void Stop();
    // Empty while the interface does not exist: before Start, after Stop or a failed Start.
    std::string GetInterfaceName() const;

private:
    base::Status bringUp(const std::string& address, const std::string& privateHex, const std::string& publicHex,
                         int mtu);
    base::Status addRoutes();
    void blockIPv6();
    void applyDns();
    void tearDown();
    void collectStats();
    void reportTraffic(const TrafficTotals& totals);

    ClientConfig config;
    std::shared_ptr<const Obfuscator> obfuscator;
    std::unique_ptr<platform::RouteTable> routes;
    RouteJournal journal;
    std::unique_ptr<platform::TunnelDns> tunnelDns;
    bool dnsApplied = false;
    std::shared_ptr<platform::TUNInterface> tunDevice;
    std::unique_ptr<wireguard::Device> device;
    bool started = false;

    std::mutex mu;  // guards statsHandler and deltas
    ClientStatsHandler statsHandler;
    TrafficDeltas deltas;

    std::mutex stopMu;  // guards stopping, with stopRequested
    bool stopping = false;
    std::condition_variable stopRequested;
    std::thread statsTask;
};

// Fails with "failed to create obfuscator: <cause>"; nothing is opened.
base::Result<std::unique_ptr<Client>> NewClient(ClientConfig config);

// What creating the interface needs, checked before a connection asks the server for anything:
// the TUN device node and the CAP_NET_ADMIN capability of the calling thread. The error says what to do.
base::Status CheckPrerequisites(const std::filesystem::path& tunDevice = "/dev/net/tun");

// The file of `stateDirectory` where NewClient records what the tunnel changed in the machine's
// resolver; only a rewritten resolv.conf leaves one.
std::filesystem::path dnsStateFile(const std::filesystem::path& stateDirectory);

// True when a run recorded in `stateDirectory` changes it did not undo.
bool HasLeftoverChanges(const std::filesystem::path& stateDirectory);
// What the App runs at start: removes the routes and puts back the resolver a crashed run recorded
// in `stateDirectory`. Both are tried; the first error is returned.
base::Status ResetLeftoverChanges(const std::filesystem::path& stateDirectory,
                                  const std::filesystem::path& resolvConf = platform::kResolvConfPath);

}  // namespace fernway::vod
