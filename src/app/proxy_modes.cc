// The bypass list (kept as "bypass-" routing rules beside the client's own list), the system
// proxy's mode, and the older proxy-mode switch that drives the network services' proxies, which
// only macOS has: elsewhere it fails at its first step and reads back "direct".

#include "app/app.h"
#include "app/service_operation.h"
#include "base/log.h"
#include "platform/atomic_file.h"
#include "platform/network_service_proxies.h"

namespace fernway::app {
namespace {

constexpr std::string_view kPac = R"(function FindProxyForURL(url, host) {
    // Локальные адреса - напрямую
    if (isPlainHostName(host) ||
        shExpMatch(host, "*.local") ||
        isInNet(dnsResolve(host), "127.0.0.0", "255.0.0.0") ||
        isInNet(dnsResolve(host), "192.168.0.0", "255.255.0.0") ||
        isInNet(dnsResolve(host), "10.0.0.0", "255.0.0.0")) {
        return "DIRECT";
    }
    // Остальное через SOCKS5 прокси
    return "SOCKS5 127.0.0.1:1080";
}
)";

// The first service that is not disabled, or empty.
std::string activeService(const std::vector<platform::NetworkServiceProxies::Service>& services) {
    for (const auto& service : services)
        if (!service.disabled) return service.name;
    // An empty name means that no service was found; SetProxyMode turns it into an error before
    // the name reaches a proxy call.
    return {};
}

// The PAC file lives with the other settings files.
base::Status usePac(platform::NetworkServiceProxies& proxies, const std::filesystem::path& dir,
                    const std::string& service) {
    const auto file = dir / "proxy.pac";
    if (auto written = platform::writeFileAtomically(file, kPac, 0644); !written)
        return base::wrapf(written.error(), "failed to create PAC file");
    if (auto set = proxies.setAutoProxyURL(service, "file://" + file.string()); !set)
        return base::wrapf(set.error(), "failed to set PAC URL");
    return proxies.enableAutoProxy(service);
}

// One item that is not a string refuses the whole list, while an empty array is valid and gives an
// empty list. `argument` is the position counted from 1, used for the error text.
base::Result<std::vector<std::string>> textList(const json& value, std::size_t argument) {
    if (!value.is_array()) return base::errorf("argument {} must be a list of strings", argument);
    std::vector<std::string> texts;
    for (const json& item : value) {
        if (!item.is_string()) return base::errorf("argument {} must be a list of strings", argument);
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

}  // namespace

base::Status App::SetSystemProxyMode(std::string, json bypass, json direct) {
    // The shape of both lists is checked before the lock is taken, so a malformed argument is
    // reported even when no client is connected.
    if (auto lists = textList(bypass, 2); !lists) return lists.error();
    if (auto lists = textList(direct, 3); !lists) return lists.error();
    std::shared_lock lock(mu);
    if (!vpnClient) return base::errorf("VPN client not connected");
    if (!vpnClient->service<client::ProxyManager>()) return base::errorf("proxy manager not available");
    return systemProxyOnLocked();
}

std::string App::GetSystemProxyMode() const {
    std::shared_lock lock(mu);
    return vpnClient ? "global" : "disabled";
}

base::Status App::SetBypassList(json list) {
    auto entries = textList(list, 1);
    if (!entries) return entries.error();
    std::unique_lock lock(mu);
    if (!isConnected || !vpnClient) return base::errorf("VPN client is not connected");
    vpnClient->SetBypassList(*entries);
    auto& engine = vpnClient->GetRoutingEngine();
    // Old entries go first: when a list of three is replaced by one of two, "bypass-2" would
    // otherwise stay behind, since only "bypass-0" and "bypass-1" are added again.
    for (const auto& rule : engine.GetRules())
        if (rule.ID.starts_with("bypass-")) engine.RemoveRule(rule.ID);
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const std::string& entry = (*entries)[i];
        engine.AddRule({"bypass-" + std::to_string(i), "domain", entry, "direct", 50, "Bypass: " + entry});
    }
    // A failed save is just logged, because the client and its engine already use the new list.
    if (auto saved = saveSplitTunnelRulesLocked(); !saved)
        base::logf("[App] Warning: failed to save split tunnel rules: {}", saved.error());
    return {};
}

std::vector<std::string> App::GetBypassList() const {
    return ServiceOperation::get(
        *this, [](client::Client& vpn) { return &vpn; }, [](client::Client& vpn) { return vpn.GetBypassList(); },
        std::vector<std::string>{});
}

base::Status App::SetProxyMode(std::string mode) {
    const auto proxies = platform::networkServiceProxies();
    auto services = proxies->services();
    if (!services) return base::wrapf(services.error(), "failed to list network services");
    const std::string service = activeService(*services);
    if (service.empty()) return base::errorf("no active network service found");
    // The PAC modes need no client, so they are handled before the lock and the connection test.
    // Past the next check the mode is either "direct" or "global".
    if (mode == "smart" || mode == "pac") return usePac(*proxies, configDir, service);
    if (mode != "direct" && mode != "global") return base::errorf("unsupported proxy mode: {}", mode);
    std::shared_lock lock(mu);
    // A connected client switches the proxy itself. Without one, "global" has nothing to point at
    // and fails, while "direct" can still clear the service's SOCKS proxy.
    if (vpnClient) return mode == "global" ? systemProxyOnLocked() : vpnClient->SetSystemProxy(false);
    if (mode == "global") return base::errorf("VPN client not connected");
    return proxies->clearSocksProxy(service);
}

std::string App::GetProxyMode() const {
    const auto proxies = platform::networkServiceProxies();
    // The web proxy is asked about first, so "global" wins when a PAC URL is set as well.
    if (proxies->webProxyEnabled("Wi-Fi")) return "global";
    if (proxies->autoProxyURLSet("Wi-Fi")) return "pac";
    return "direct";
}

}  // namespace fernway::app
