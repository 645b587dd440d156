// The full tunnel: the "vOD" interface, our WireGuard device on it sending through the sealing
// bind, the routes that send every IPv4 destination into it, and a once-a-second report of the
// traffic. Every route is recorded before it is made (see RouteJournal), so Stop, a start that
// fails part-way and the next start after a crash all leave the routing table as it was.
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
#include "vod/client_config.h"
#include "vod/obfuscator.h"
#include "vod/route_journal.h"
#include "vod/traffic_stats.h"
#include "wireguard/device.h"

namespace fernway::vod {

inline constexpr const char* kInterfaceName = "vOD";

// Bytes sent, then bytes received, since the previous call.
using ClientStatsHandler = std::function<void(std::uint64_t sent, std::uint64_t received)>;

class Client {
public:
    Client(ClientConfig clientConfig, Obfuscator keyedObfuscator, std::unique_ptr<platform::RouteTable> routeTable);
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
    void tearDown();
    void collectStats();
    void reportTraffic(const TrafficTotals& totals);

    ClientConfig config;
    std::shared_ptr<const Obfuscator> obfuscator;
    std::unique_ptr<platform::RouteTable> routes;
    RouteJournal journal;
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

// What the App runs at start: removes the routes a crashed run recorded in `stateDirectory`.
base::Status ResetLeftoverRoutes(const std::filesystem::path& stateDirectory);

}  // namespace fernway::vod
