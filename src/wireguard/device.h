// A running tunnel: one engine, the network layer it sends through and the interface whose packets
// it carries, driven by threads of its own. The interface's packets are sealed and sent to the
// peer; datagrams that arrive are opened and written to the interface; a ticker runs the timers.
// Configured with the configuration protocol's set text before it is brought up; Close stops and
// joins every thread and closes the bind and the interface.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/tun_interface.h"
#include "wireguard/bind.h"
#include "wireguard/config.h"
#include "wireguard/tunnel.h"

namespace fernway::wireguard {

// How often the ticker runs the engine's timers; well below the shortest of them.
inline constexpr std::chrono::milliseconds kTickInterval{50};

class Device {
public:
    Device(std::shared_ptr<Bind> networkBind, std::shared_ptr<platform::TUNInterface> tunInterface,
           Environment environment = Environment::system(), ProtocolTimers protocolTimers = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // This device is one peer's tunnel: the text must name the private key and exactly one peer.
    // The peer's endpoint, when given, is resolved through the bind. Only before Up.
    base::Status IpcSet(std::string_view text);
    // The get answer's lines: keys, port, the peer's endpoint, last handshake and byte counters.
    std::string IpcGet() const;
    // Opens the bind on the configured port (an ephemeral one when none) and starts the threads.
    base::Status Up();
    // Stops the threads and waits for them; the bind and the interface are closed. Idempotent.
    void Close();

    TunnelCounters counters() const;
    std::uint16_t listenPort() const;

private:
    // Each thread keeps one: what it delivered last time goes back to the engine for reuse.
    struct Output {
        std::vector<Bytes> datagrams;
        std::vector<Bytes> packets;
        EndpointPtr to;
    };
    Instant now() const;
    void takeOutput(Output& output);  // with `engine` held
    void deliver(const Output& output);
    void readInterface();
    void receiveDatagrams(const ReceiveFunc& receive);
    void tickTimers();

    std::shared_ptr<Bind> bind;
    std::shared_ptr<platform::TUNInterface> tun;
    Environment env;
    ProtocolTimers timers;

    mutable std::mutex engine;  // guards the fields below up to `stopping`
    std::optional<Tunnel> tunnel;
    std::optional<DeviceSettings> settings;
    EndpointPtr peerEndpoint;  // where the peer was last heard from, or as configured
    std::optional<std::chrono::system_clock::time_point> lastHandshake;
    std::uint64_t handshakesSeen = 0;
    std::uint16_t boundPort = 0;
    bool running = false;
    bool stopping = false;
    std::condition_variable stopRequested;

    std::atomic<bool> sendFailing{false};
    std::vector<std::thread> threads;
};

}  // namespace fernway::wireguard
