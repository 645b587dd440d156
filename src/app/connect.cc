// Connect turns the page's server description into a running tunnel client; Disconnect undoes it.
// Both hold the App lock for writing from start to end, so no status query sees a half state.
#include <future>

#include "app/app.h"
#include "app/connection_params.h"
#include "app/protection_operations.h"
#include "app/server_identity.h"
#include "base/log.h"
#include "client/standard_services.h"
#include "transport/host_port.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

// Bounds how long a disconnect waits for the client's stop, and with it how long that wait keeps
// the App lock held.
constexpr auto kStopWait = 5s;
// Used when "vod_dns" is absent or not a string; an empty string counts as given and is kept.
constexpr const char* kCloudflareDNS = "1.1.1.1";

// The exit node of a two-node chain, from the second element of "hops".
base::Result<vless::MultihopInfo> exitNodeOf(const json& params) {
    // The caller must have checked that "hops" is an array of at least two elements, because
    // indexing a const object with a missing key is undefined behaviour in this JSON library.
    const auto& hops = params["hops"];
    base::logf("[Connect] Multihop chain has {} hops", hops.size());
    for (std::size_t i = 0; i < hops.size(); ++i)
        if (hops[i].is_object())
            base::logf("[Connect]   Hop {}: {} ({})", i + 1, textParam(hops[i], "name"), textParam(hops[i], "address"));
    // The entry node is not read from the array: its address and keys come from the top level of
    // the parameters. Elements after the second are only logged.
    const auto& exit = hops[1];
    if (!exit.is_object()) {
        base::logf("[Connect] ❌ Multihop: failed to extract Exit Node info from hops array");
        return base::errorf("multihop: invalid hops configuration");
    }
    vless::MultihopInfo info;
    // The user id comes from the top level, not from the exit's own entry, so both nodes see the
    // same user.
    info.UserID = textParam(params, "user_id");
    if (info.UserID.empty()) {
        base::logf("[Connect] ❌ Multihop: user_id is empty in serverConfig!");
        base::logf("[Connect] ⚠️  Multihop: user_id must be loaded by frontend before connection");
        return base::errorf(
            "user_id is required for multihop connection - please ensure user_id is loaded in the config");
    }
    if (info.UserID.size() <= 8)
        base::logf("[Connect] ✅ Multihop: using user_id from config: {}", info.UserID);
    else
        base::logf("[Connect] ✅ Multihop: using user_id from config: {}...", info.UserID.substr(0, 8));

    const std::string address = textParam(exit, "address");
    info.NextHopAddress = address;
    // 443 stands unless the address carries a usable port. "exit.example:8443" gives host
    // "exit.example" and port 8443; "exit.example" cannot be split, so the whole text stays the
    // host with port 443.
    info.NextHopPort = 443;
    if (auto split = transport::SplitHostPort(address)) {
        info.NextHopAddress = split->host;
        if (auto port = transport::ParsePort(split->port)) info.NextHopPort = *port;
    }
    info.PublicKey = textParam(exit, "public_key");
    info.ShortID = textParam(exit, "short_id");
    info.ServerName = textParam(exit, "server_name");
    info.Fingerprint = textParam(exit, "fingerprint");
    // These two are required for the exit node; an empty server name or fingerprint is let
    // through.
    if (info.PublicKey.empty() || info.ShortID.empty())
        return base::errorf("multihop: missing public_key or short_id for Exit Node");
    base::logf("[Connect] 🔗 Multihop configured: Entry Node -> Exit Node ({}:{})", info.NextHopAddress,
               info.NextHopPort);
    base::logf("[Connect] 🔗 Multihop details: PublicKey={}, ShortID={}, ServerName={}", abbreviated(info.PublicKey, 8),
               abbreviated(info.ShortID, 8), info.ServerName);
    return info;
}

// Only copies values and checks none of them. The two switches and the listener address come in as
// arguments because they live in the App, the switches under its lock.
config::ClientConfig buildClientConfig(const json& params, const std::string& address, bool zAduza, bool vod,
                                       const std::string& localSocks5) {
    config::ClientConfig c;
    c.Server = address;
    c.UserID = textParam(params, "user_id");
    c.LocalSocks5 = localSocks5;
    auto& r = c.Reality;
    r.ServerName = textParam(params, "server_name");
    if (const auto names = params.find("server_names"); names != params.end() && names->is_array())
        for (const auto& name : *names) r.ServerNames.push_back(name.is_string() ? name.get<std::string>() : "");
    r.PublicKey = textParam(params, "public_key");
    r.ShortID = textParam(params, "short_id");
    r.Fingerprint = textParam(params, "fingerprint");
    r.RotateSNI = boolParam(params, "rotate_sni");
    r.SNIRotateInterval = textParam(params, "sni_rotate_interval");
    r.PinnedPublicKey = textParam(params, "pinned_public_key");
    // Performance profiles that switch rotation off ("gaming", "streaming") join with their own
    // feature; until then the profile is always "normal", which keeps the server's choice.
    if (r.ServerNames.empty() && r.RotateSNI && !r.ServerName.empty()) r.ServerNames = {r.ServerName};
    c.ZAduza = zAduza;
    auto& v = c.VOD;
    v.Enabled = vod;
    v.ObfuscationKey = textParam(params, "vod_obfuscation_key");
    v.Address = textParam(params, "vod_address");
    v.PrivateKey = textParam(params, "vod_private_key");
    v.PublicKey = textParam(params, "vod_public_key");
    v.Endpoint = textParam(params, "vod_endpoint");
    const auto dns = params.find("vod_dns");
    v.DNS = dns != params.end() && dns->is_string() ? dns->get<std::string>() : kCloudflareDNS;
    v.MTU = getIntOrDefault(params, "vod_mtu", 1420);
    return c;
}

}  // namespace

// The order is: exit node, address repair, connection test, vOD provisioning, configuration,
// client start, and only then the connected state with routing and system proxy. Failures up to
// the start return with the App still disconnected; later ones are logged and the session stays
// up.
base::Status App::Connect(json params) {
    std::unique_lock lock(mu);
    if (isConnected) return base::errorf("already connected");
    // Writing params["address"] further down would throw on an array or a string, so anything but
    // an object becomes an empty one.
    if (!params.is_object()) params = json::object();

    std::optional<vless::MultihopInfo> multihop;
    if (params.contains("is_multihop")) {
        base::logf("[Connect] 🔗 Starting Multihop Connection: {}", textParam(params, "name"));
        // With fewer than two hops `multihop` stays empty and the connection goes direct to
        // "address".
        if (const auto hops = params.find("hops"); hops != params.end() && hops->is_array() && hops->size() >= 2) {
            auto exit = exitNodeOf(params);
            if (!exit) return exit.error();
            multihop = std::move(*exit);
        }
    }

    std::string address = textParam(params, "address");
    if (multihop) {
        base::logf("[Connect] 🔗 Multihop mode: Connecting to Entry Node: {}", address);
        base::logf("[Connect] 🔗 Entry Node will forward to Exit Node: {}:{}", multihop->NextHopAddress,
                   multihop->NextHopPort);
    } else {
        base::logf("[Connect] ℹ️  Direct mode: Connecting to server: {}", address);
    }
    // The repaired address is also written back, because testConnection receives only the
    // parameters and must dial the same address as the client.
    if (const auto repaired = repairDoublePort(address); repaired != address) {
        base::logf("[Connect] Fixed double port address: {} -> {}", address, repaired);
        address = repaired;
        params["address"] = address;
    }

    base::logf("[Connect] Testing connection to server: {}", address);
    // A failed test normally costs just a warning. The exception is recognised by the start of the
    // error text, so wrapping that error in a prefix inside testConnection would let the
    // connection go on.
    if (auto tested = testConnection(params); !tested) {
        // Every dial would meet the same key, so connecting would only hide the reason.
        if (tested.error().text().starts_with(reality::kIdentityChanged)) return tested.error();
        base::logf("[Connect] ⚠️  Connection test failed, but continuing anyway: {}", tested.error());
        base::logf("[Connect] ⚠️  Real connection may still work - test connection may have different conditions");
    } else {
        base::logf("[Connect] ✅ Connection test passed");
    }
    // Has to come before buildClientConfig, which reads the vod_ values that provisioning writes
    // into the parameters.
    if (vODEnabled)
        if (auto provisioned = provisionVODLocked(params, address); !provisioned) return provisioned;

    auto config = buildClientConfig(params, address, zAduzaEnabled, vODEnabled, options.localSocks5);
    if (zAduzaEnabled) {
        base::logf("[Connect] 🧪 Z-Aduza experimental protocol is ENABLED");
        addConnectionLog("info", "🧪 Z-Aduza experimental protocol is ENABLED", "", 0, 0);
    } else {
        base::logf("[Connect] ℹ️ Using standard VLESS protocol (Z-Aduza disabled)");
        addConnectionLog("info", "ℹ️ Using standard VLESS protocol", "", 0, 0);
    }

    // Until the move into vpnClient the new client belongs to `created`, so an early return
    // destroys it and leaves the App ready for another try.
    auto created = client::Client::New(std::move(config), client::standardServices(options.proxySettings),
                                       serverIdentities(*this), configDir);
    if (!created) return base::wrapf(created.error(), "failed to create client");
    auto& client = *created;
    useSavedDNSPort(configDir, *client);
    if (multihop) {
        client->SetMultihopInfo(multihop);
        base::logf("[Connect] ✅ Multihop info set in client");
    }
    // Set before Start so that messages from the start itself are recorded. The callback writes
    // straight to the log and must not take the App lock, which Connect is still holding.
    client->SetLogCallback([this](std::string_view type, std::string_view message, std::string_view dest,
                                  std::int64_t up, std::int64_t down) {
        connectionLogs.add(type, message, dest, up, down);
    });
    base::logf("[Connect] Starting SOCKS5 listener on {}...", options.localSocks5);
    if (auto started = client->Start(); !started) return base::wrapf(started.error(), "failed to start SOCKS5 listener");
    base::logf("[Connect] ✅ SOCKS5 listener started successfully");

    // The client is installed and the flag set together, under the write lock; Disconnect and
    // GetStatus rely on both.
    vpnClient = std::move(client);
    isConnected = true;
    stats.resetConnected(std::chrono::system_clock::now());
    base::logf("[Connect] ✅ Connection status set to connected=true");

    // A mode the engine refuses is only logged, since the tunnel is already running.
    if (auto mode = vpnClient->GetRoutingEngine().SetMode(routingMode); mode)
        base::logf("[App] Routing mode set to: {}", routingMode);
    else
        base::logf("[App] Warning: failed to set routing mode: {}", mode.error());
    applySavedRulesLocked();

    // The full tunnel carries every application already; the bridge the proxy would name is not running.
    if (autoSystemProxy && vODEnabled) {
        base::logf("[App] System proxy left off: the vOD tunnel carries all traffic");
    } else if (autoSystemProxy) {
        base::logf("[App] Auto-enabling system proxy...");
        if (auto on = systemProxyOnLocked(); on)
            base::logf("[App] System proxy enabled automatically");
        else
            base::logf("[App] Warning: failed to enable system proxy automatically: {}", on.error());
    }
    base::guif("[GUI] ✅ Successfully connected to server: {}", textParam(params, "address"));
    base::logf("[Connect] ✅ Connection established successfully - isConnected={}, client={}", isConnected,
               static_cast<const void*>(vpnClient.get()));
    return {};
}

base::Status App::Disconnect() {
    std::unique_lock lock(mu);
    if (!isConnected || !vpnClient) return base::errorf("not connected");
    disconnectLocked();
    return {};
}

// The caller holds the lock for writing and has checked vpnClient, which is used here without a
// test. The proxy goes off first, while the client is still there to do it and before its listener
// closes, so applications are not left pointing at a dead port.
void App::disconnectLocked() {
    if (auto off = vpnClient->SetSystemProxy(false); !off)
        base::guif("Warning: failed to disable system proxy: {}", off.error());

    // The stop runs on its own thread so a stuck client cannot hold the App past the limit, nor
    // one of the executor's threads for good; the thread owns the client until the stop is done,
    // and the App joins it when it goes away.
    std::shared_ptr<client::Client> stopping(std::move(vpnClient));
    // A promise with its own thread is used because a future from std::async would wait in its
    // destructor, which would undo the time limit.
    std::promise<base::Status> result;
    auto done = result.get_future();
    std::jthread stopTask([stopping, result = std::move(result)]() mutable { result.set_value(stopping->Stop()); });
    // On timeout the listener is closed from here while Stop is still running on the other thread.
    // The task moves to stoppingClients because destroying a jthread joins it, which would wait
    // for the stuck stop after all.
    if (done.wait_for(kStopWait) == std::future_status::timeout) {
        base::guif("Warning: client stop timeout, forcing disconnect");
        stopping->CloseListener();
        stoppingClients.push_back(std::move(stopTask));
    } else if (auto stopped = done.get(); !stopped) {
        base::guif("Warning: error stopping client: {}", stopped.error());
    }
    // Cleared whether the stop succeeded, failed or timed out, so the page can connect again at
    // once.
    isConnected = false;
    stats.resetDisconnected();
}

// Takes no App lock, and must not: Connect calls it while holding that lock, which is not
// recursive.
void App::addConnectionLog(std::string_view type, std::string_view message, std::string_view destAddr,
                           std::int64_t bytesUp, std::int64_t bytesDown) {
    connectionLogs.add(type, message, destAddr, bytesUp, bytesDown);
}

json App::GetStatus() {
    std::shared_lock lock(mu);
    // Stays empty without a session, which tells stats.status that there are no live counters to
    // report.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counters;
    if (isConnected && vpnClient) counters = vpnClient->GetStats();
    auto status = stats.status(isConnected, counters, std::chrono::system_clock::now());
    // The main screen says when all of the machine's traffic goes through the tunnel.
    if (isConnected && vpnClient && vpnClient->IsFullTunnel()) status["full_tunnel"] = true;
    return status;
}

}  // namespace fernway::app
