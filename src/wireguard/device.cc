/*
 * Runs one tunnel between a network bind and a TUN interface. The order of use is IpcSet, then Up,
 * then Close, and a closed device cannot be started again. Up starts one thread that reads the
 * interface, one that ticks the timers and one per receive function of the bind. Each feeds the
 * shared tunnel under the engine lock, collects what the tunnel produced into its own Output, and
 * delivers that after releasing the lock.
 */
#include "wireguard/device.h"

#include "base/log.h"
#include "wireguard/status.h"

namespace fernway::wireguard {
namespace {

// Room for the largest packet the interface or the network can hand over.
constexpr std::size_t kMaxPacket = 65535;

// Requires a private key and at least one peer, both of which IpcSet has checked before storing
// the settings.
TunnelConfig tunnelConfig(const DeviceSettings& settings, const ProtocolTimers& timers) {
    const PeerSettings& peer = settings.peers.front();
    TunnelConfig config;
    config.privateKey = *settings.privateKey;
    config.peerPublic = peer.publicKey;
    config.presharedKey = peer.presharedKey.value_or(Key{});
    config.allowedIPs = peer.allowedIPs;
    if (peer.persistentKeepaliveInterval.value_or(0) > 0)
        config.persistentKeepalive = std::chrono::seconds(*peer.persistentKeepaliveInterval);
    config.timers = timers;
    return config;
}

}  // namespace

Device::Device(std::shared_ptr<Bind> networkBind, std::shared_ptr<platform::TUNInterface> tunInterface,
               Environment environment, ProtocolTimers protocolTimers)
    : bind(std::move(networkBind)), tun(std::move(tunInterface)), env(std::move(environment)), timers(protocolTimers) {}

// The threads use this object's members and must be joined first; destroying a joinable
// std::thread would also terminate the process.
Device::~Device() { Close(); }

base::Status Device::IpcSet(std::string_view text) {
    auto parsed = parseSettings(text);
    if (!parsed) return parsed.error();
    if (!parsed->privateKey) return base::Error("no private_key set");
    if (parsed->peers.size() != 1) return base::errorf("want exactly one peer, got {}", parsed->peers.size());
    EndpointPtr endpoint;
    if (const auto& configured = parsed->peers.front().endpoint) {
        // Resolved before the lock is taken, so a slow lookup does not hold up other callers. A
        // failure here leaves the earlier settings in place.
        auto resolved = bind->ParseEndpoint(*configured);
        if (!resolved) return base::wrapf(resolved.error(), "endpoint {}", *configured);
        endpoint = *resolved;
    }
    std::lock_guard lock(engine);
    if (stopping) return base::Error("device is closed");
    if (running) return base::Error("device is already up: configure it before Up");
    // Replaces the earlier configuration as a whole; nothing is merged.
    settings = std::move(*parsed);
    peerEndpoint = std::move(endpoint);
    return {};
}

base::Status Device::Up() {
    std::lock_guard lock(engine);
    if (stopping) return base::Error("device is closed");
    if (!settings) return base::Error("device is not configured");
    if (running) return base::Error("device is already up");
    auto opened = bind->Open(static_cast<std::uint16_t>(settings->listenPort.value_or(0)));
    if (!opened) return base::wrapf(opened.error(), "failed to open bind");
    boundPort = opened->port;
    // The tunnel must exist before the threads start, because their loops dereference it without a
    // check.
    tunnel.emplace(tunnelConfig(*settings, timers), env);
    running = true;
    threads.emplace_back([this] { readInterface(); });
    threads.emplace_back([this] { tickTimers(); });
    for (auto& receive : opened->receivers)
        threads.emplace_back([this, receive = std::move(receive)] { receiveDatagrams(receive); });
    return {};
}

void Device::Close() {
    {
        // The lock covers just the flag and the notification. Holding it through the joins below
        // would deadlock with a thread that needs it to finish its round.
        std::lock_guard lock(engine);
        if (stopping) return;
        stopping = true;
        stopRequested.notify_all();
    }
    // Closing wakes the threads blocked in a read; each then sees the failure and ends.
    (void)bind->Close();
    tun->Close();
    // Read without the lock: once stopping is set, Up returns early and cannot add threads. Close
    // must not run on one of these threads, which would then join itself.
    for (auto& thread : threads) thread.join();
    threads.clear();
}

TunnelCounters Device::counters() const {
    std::lock_guard lock(engine);
    // The tunnel outlives Close, so the last counts stay readable; before Up they are a default
    // TunnelCounters.
    return tunnel ? tunnel->counters() : TunnelCounters{};
}

std::uint16_t Device::listenPort() const {
    std::lock_guard lock(engine);
    return boundPort;
}

std::string Device::IpcGet() const {
    std::lock_guard lock(engine);
    DeviceStatus status;
    status.listenPort = boundPort;
    if (!settings) return formatStatus(status);
    status.privateKey = settings->privateKey;
    const PeerSettings& configured = settings->peers.front();
    PeerStatus peer;
    peer.publicKey = configured.publicKey;
    peer.presharedKey = configured.presharedKey.value_or(Key{});
    // This is the endpoint now in use, which may differ from the configured one after the peer has
    // roamed.
    if (peerEndpoint) peer.endpoint = peerEndpoint->DstToString();
    peer.lastHandshake = lastHandshake;
    if (tunnel) {
        peer.txBytes = tunnel->counters().txBytes;
        peer.rxBytes = tunnel->counters().rxBytes;
    }
    peer.persistentKeepaliveInterval = configured.persistentKeepaliveInterval.value_or(0);
    peer.allowedIPs = configured.allowedIPs;
    status.peers.push_back(std::move(peer));
    return formatStatus(status);
}

// A steady clock keeps the protocol's timers unaffected by changes to the system time.
Instant Device::now() const { return std::chrono::steady_clock::now().time_since_epoch(); }

void Device::takeOutput(Output& output) {
    // The caller must hold the engine lock. A new handshake is noticed by its count having
    // changed, and its time is taken from the system clock because IpcGet reports it.
    if (tunnel->counters().handshakes != handshakesSeen) {
        handshakesSeen = tunnel->counters().handshakes;
        lastHandshake = std::chrono::system_clock::now();
    }
    tunnel->exchangeOutput(output.datagrams, output.packets);
    // Copying the shared pointer under the lock lets deliver() use this endpoint even if a receive
    // thread replaces peerEndpoint meanwhile.
    output.to = peerEndpoint;
}

// Outside the engine's lock, so sending and writing never hold up the other threads' feeding.
void Device::deliver(const Output& output) {
    // Without a known endpoint the datagrams are not sent, but packets for the interface are still
    // written.
    if (output.to) {
        for (const Bytes& datagram : output.datagrams) {
            const ByteView buffers[] = {datagram};
            auto sent = bind->Send(buffers, *output.to);
            // One line when sending starts failing and one when it recovers, not one per datagram.
            if (sendFailing.exchange(!sent) != !sent) {
                // exchange() returns the previous state: after a success, the outcomes fail, fail,
                // ok log at the first failure and at the ok.
                if (!sent) {
                    base::logf("[vOD] sending to {} fails: {}", output.to->DstToString(), sent.error());
                } else {
                    base::logf("[vOD] sending to {} works again", output.to->DstToString());
                }
            }
        }
    }
    for (const Bytes& packet : output.packets) (void)tun->WritePacket(packet);
}

void Device::readInterface() {
    std::vector<std::uint8_t> buffer(kMaxPacket);
    Output output;
    for (;;) {
        auto n = tun->ReadPacket(buffer);
        // A failed read, which closing the interface causes, ends the thread.
        if (!n) return;
        {
            std::lock_guard lock(engine);
            tunnel->send({buffer.data(), *n}, now());
            takeOutput(output);
        }
        deliver(output);
    }
}

void Device::receiveDatagrams(const ReceiveFunc& receive) {
    const std::size_t batch = bind->BatchSize();
    std::vector<std::vector<std::uint8_t>> buffers(batch, std::vector<std::uint8_t>(kMaxPacket));
    // These spans point into buffers, which must therefore not be resized while the loop runs.
    std::vector<std::span<std::uint8_t>> packets(buffers.begin(), buffers.end());
    std::vector<std::size_t> sizes(batch);
    std::vector<EndpointPtr> endpoints(batch);
    // Binds hand the same endpoint again for the same sender, so its bytes are made once per sender.
    EndpointPtr lastSender;
    Bytes lastSenderBytes;
    Output output;
    for (;;) {
        auto count = receive(packets, sizes, endpoints);
        if (!count) return;
        {
            std::lock_guard lock(engine);
            for (std::size_t i = 0; i < *count; ++i) {
                // Compares pointers, not addresses: an equal address in a new Endpoint object
                // merely has its bytes made again.
                if (endpoints[i] != lastSender) {
                    lastSender = endpoints[i];
                    lastSenderBytes = lastSender->DstToBytes();
                }
                // Held by value, so that receive() cannot change it before the comparison below.
                const TunnelCounters before = tunnel->counters();
                tunnel->receive({buffers[i].data(), sizes[i]}, lastSenderBytes, now());
                // The peer roams: answer wherever its last authentic message came from.
                const TunnelCounters& after = tunnel->counters();
                // Checked per datagram, so in a mixed batch the endpoint follows the last one that
                // raised a counter, not simply the last one received.
                if (after.rxBytes != before.rxBytes || after.handshakes != before.handshakes)
                    peerEndpoint = endpoints[i];
            }
            // Collected once for the whole batch, so its output goes to the endpoint that stands
            // after the last datagram.
            takeOutput(output);
        }
        deliver(output);
    }
}

void Device::tickTimers() {
    Output output;
    std::unique_lock lock(engine);
    // The predicate is also tested before waiting, so a stop requested during deliver() is not
    // missed. wait_for returns false when the interval passes without a stop, and that runs a
    // tick.
    while (!stopRequested.wait_for(lock, kTickInterval, [&] { return stopping; })) {
        tunnel->tick(now());
        takeOutput(output);
        lock.unlock();
        deliver(output);
        // wait_for needs the lock held again, and reads stopping under it.
        lock.lock();
    }
}

}  // namespace fernway::wireguard
