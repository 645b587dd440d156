// The system proxy's mode, and the older proxy-mode switch that drives macOS's networksetup, which
// other systems lack: there it fails at its first step and reads back "direct".
#include <cctype>

#include "app/proxy/system_proxy_controller.h"
#include "client/client.h"
#include "platform/atomic_file.h"
#include "platform/command.h"

namespace fernway::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kToolTimeout = 10s;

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

base::Result<std::string> networksetup(std::vector<std::string> args) {
    args.insert(args.begin(), "networksetup");
    auto ran = platform::runCommand(args, kToolTimeout);
    if (!ran) return ran.error();
    if (ran->exitCode != 0) return base::errorf("exit status {}", ran->exitCode);
    return std::move(ran->out);
}

std::string activeService(std::string_view listing) {
    bool first = true;
    while (!listing.empty()) {
        const auto end = listing.find('\n');
        std::string_view line = listing.substr(0, end);
        listing = end == std::string_view::npos ? std::string_view() : listing.substr(end + 1);
        if (std::exchange(first, false)) continue;
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
        while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
        if (!line.empty() && !line.starts_with('*')) return std::string(line);
    }
    return {};
}

// The PAC file lives with the other settings files.
base::Status usePac(const std::filesystem::path& dir, const std::string& service) {
    const auto file = dir / "proxy.pac";
    if (auto written = platform::writeFileAtomically(file, kPac, 0644); !written)
        return base::wrapf(written.error(), "failed to create PAC file");
    if (auto set = networksetup({"-setautoproxyurl", service, "file://" + file.string()}); !set)
        return base::wrapf(set.error(), "failed to set PAC URL");
    if (auto on = networksetup({"-setautoproxystate", service, "on"}); !on) return on.error();
    return {};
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
    auto listing = networksetup({"-listallnetworkservices"});
    if (!listing) return base::wrapf(listing.error(), "failed to list network services");
    const std::string service = activeService(*listing);
    if (service.empty()) return base::errorf("no active network service found");
    if (mode == "smart" || mode == "pac") return usePac(settingsDir, service);
    if (mode != "direct" && mode != "global") return base::errorf("unsupported proxy mode: {}", mode);
    if (const auto session = connection.session())
        return mode == "global" ? turnOn(*session) : session->SetSystemProxy(false);
    if (mode == "global") return base::errorf("VPN client not connected");
    if (auto cleared = networksetup({"-setsocksfirewallproxy", service, "empty"}); !cleared) return cleared.error();
    return {};
}

std::string SystemProxyController::GetProxyMode() const {
    if (auto web = networksetup({"-getwebproxy", "Wi-Fi"}); web && web->find("Enabled: Yes") != std::string::npos)
        return "global";
    if (auto pac = networksetup({"-getautoproxyurl", "Wi-Fi"}); pac && pac->find("URL: ") != std::string::npos)
        return "pac";
    return "direct";
}

}  // namespace fernway::app
