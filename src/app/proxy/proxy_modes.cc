// The system proxy's mode, and the older proxy-mode switch that drives the network services'
// proxies, which only macOS has: elsewhere it fails at its first step and reads back "direct".

#include "app/proxy/system_proxy_controller.h"
#include "client/client.h"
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
    // The order of the list decides: with the first service disabled and two more enabled, the
    // second is taken.
    for (const auto& service : services)
        if (!service.disabled) return service.name;
    return {};
}

// The PAC file lives with the other settings files.
base::Status usePac(platform::NetworkServiceProxies& proxies, const std::filesystem::path& dir,
                    const std::string& service) {
    const auto file = dir / "proxy.pac";
    // The order matters: the script must exist before a URL names it, and the URL must be set
    // before auto proxy is enabled. A failure at one step skips those after it.
    if (auto written = platform::writeFileAtomically(file, kPac, 0644); !written)
        return base::wrapf(written.error(), "failed to create PAC file");
    if (auto set = proxies.setAutoProxyURL(service, "file://" + file.string()); !set)
        return base::wrapf(set.error(), "failed to set PAC URL");
    return proxies.enableAutoProxy(service);
}

}  // namespace

base::Status SystemProxyController::SetSystemProxyMode(std::string, std::vector<std::string>,
                                                      std::vector<std::string>) {
    const auto session = connection.session();
    if (!session) return base::errorf("VPN client not connected");
    if (!session->service<client::ProxyManager>()) return base::errorf("proxy manager not available");
    return turnOn(*session);
}

std::string SystemProxyController::GetSystemProxyMode() const { return connection.session() ? "global" : "disabled"; }

base::Status SystemProxyController::SetProxyMode(std::string mode) {
    const auto proxies = platform::networkServiceProxies();
    // The services are listed before the mode is looked at, so without an active one even an
    // unknown mode gets the service error.
    auto services = proxies->services();
    if (!services) return base::wrapf(services.error(), "failed to list network services");
    const std::string service = activeService(*services);
    if (service.empty()) return base::errorf("no active network service found");
    if (mode == "smart" || mode == "pac") return usePac(*proxies, settingsDir, service);
    if (mode != "direct" && mode != "global") return base::errorf("unsupported proxy mode: {}", mode);
    // With a session, both remaining modes go through it. Without one, "global" has no proxy to
    // point at and fails, while "direct" can still clear the SOCKS proxy.
    if (const auto session = connection.session())
        return mode == "global" ? turnOn(*session) : session->SetSystemProxy(false);
    if (mode == "global") return base::errorf("VPN client not connected");
    return proxies->clearSocksProxy(service);
}

std::string SystemProxyController::GetProxyMode() const {
    const auto proxies = platform::networkServiceProxies();
    // The web proxy is asked first, so "global" wins when an auto proxy URL is set too. "smart"
    // has no answer of its own.
    if (proxies->webProxyEnabled("Wi-Fi")) return "global";
    if (proxies->autoProxyURLSet("Wi-Fi")) return "pac";
    return "direct";
}

}  // namespace fernway::app
