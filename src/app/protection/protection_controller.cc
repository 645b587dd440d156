#include "app/protection/protection_controller.h"

#include <array>

#include "app/settings/settings_file.h"
#include "client/dns/dns_leak_test.h"
#include "client/webrtc/webrtc_leak_test.h"

namespace fernway::app {
namespace {

using client::DNSProtection;
using client::WebRTCProtection;
using json = nlohmann::json;

constexpr std::string_view kDNSPortMember = "dns_protection_port";

json leakReport(const std::vector<std::string>& addresses, json stats) {
    return {{"has_leak", !addresses.empty()}, {"leaked_ips", addresses}, {"stats", std::move(stats)}};
}

json dnsStats(const DNSProtection& protection) {
    const auto s = protection.GetStats();
    return {{"enabled", s.enabled},
            {"queries_routed", s.queriesRouted},
            {"queries_blocked", s.queriesBlocked},
            {"leaks_detected", s.leaksDetected},
            {"dns_servers", s.dnsServers},
            {"listen_addresses", s.listening},
            {"error", s.error}};
}

json webrtcStats(const WebRTCProtection& protection) {
    const auto s = protection.GetStats();
    return {{"enabled", s.enabled},
            {"mode", s.mode},
            {"connections_blocked", s.connectionsBlocked},
            {"connections_routed", s.connectionsRouted},
            {"leaks_detected", s.leaksDetected}};
}

template <auto F>
constexpr Operation<ProtectionController> bind(std::string_view name) {
    return bindOperation<ProtectionController, F>(name);
}

constexpr std::array kOperations = {
    bind<&ProtectionController::GetDNSProtectionStatus>("GetDNSProtectionStatus"),
    bind<&ProtectionController::SetDNSProtectionEnabled>("SetDNSProtectionEnabled"),
    bind<&ProtectionController::GetDNSServers>("GetDNSServers"),
    bind<&ProtectionController::SetDNSServers>("SetDNSServers"),
    bind<&ProtectionController::TestDNSLeak>("TestDNSLeak"),
    bind<&ProtectionController::GetDNSProtectionStats>("GetDNSProtectionStats"),
    bind<&ProtectionController::GetDNSProtectionPort>("GetDNSProtectionPort"),
    bind<&ProtectionController::SetDNSProtectionPort>("SetDNSProtectionPort"),
    bind<&ProtectionController::GetWebRTCProtectionStatus>("GetWebRTCProtectionStatus"),
    bind<&ProtectionController::SetWebRTCProtectionEnabled>("SetWebRTCProtectionEnabled"),
    bind<&ProtectionController::GetWebRTCProtectionMode>("GetWebRTCProtectionMode"),
    bind<&ProtectionController::SetWebRTCProtectionMode>("SetWebRTCProtectionMode"),
    bind<&ProtectionController::TestWebRTCLeak>("TestWebRTCLeak"),
    bind<&ProtectionController::GetWebRTCProtectionStats>("GetWebRTCProtectionStats"),
};

}  // namespace

std::span<const Operation<ProtectionController>> ProtectionController::operations() { return kOperations; }

ProtectionController::ProtectionController(const ConnectionController& connection, std::filesystem::path file)
    : settingsFile(std::move(file)),
      dns(connection, "DNS protection is not available"),
      webrtc(connection, "WebRTC protection is not available") {}

std::vector<std::string> ProtectionController::GetDNSServers() const {
    return dns.read([](DNSProtection& p) { return p.GetDNSServers(); }, std::vector<std::string>());
}

base::Status ProtectionController::SetDNSServers(std::vector<std::string> servers) const {
    return dns.change([&servers](DNSProtection& p) {
        p.SetDNSServers(std::move(servers));
        return base::Status{};
    });
}

base::Result<json> ProtectionController::TestDNSLeak() const {
    auto protection = dns.running();
    if (!protection) return protection.error();
    auto addresses = client::lookUpThroughSystem();
    if (!addresses) return addresses.error();
    return leakReport(*addresses, dnsStats(**protection));
}

json ProtectionController::GetDNSProtectionStats() const { return dns.read(dnsStats, json::object()); }

std::uint16_t ProtectionController::GetDNSProtectionPort() const {
    return readSettingsPort(settingsFile, kDNSPortMember).value_or(client::kDefaultDNSPort);
}

base::Status ProtectionController::SetDNSProtectionPort(json port) const {
    // is_number_integer covers both the parsed (unsigned) and the constructed (signed) kinds.
    if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
        return base::errorf("argument 1 must be a port number from 1 to 65535");
    const auto wanted = port.get<std::uint16_t>();
    if (auto saved = writeSettingsPort(settingsFile, kDNSPortMember, wanted); !saved) return saved;
    return dns.applyIfRunning([wanted](DNSProtection& p) -> base::Status {
        p.SetListenPort(wanted);
        if (!p.IsEnabled()) return {};
        (void)p.Disable();
        return p.Enable();
    });
}

void ProtectionController::configure(client::Client& client) {
    if (auto protection = client.service<DNSProtection>()) protection->SetListenPort(GetDNSProtectionPort());
}

std::string ProtectionController::GetWebRTCProtectionMode() const {
    return webrtc.read([](WebRTCProtection& p) { return p.GetMode(); }, std::string("route"));
}

base::Status ProtectionController::SetWebRTCProtectionMode(std::string mode) const {
    return webrtc.change([&mode](WebRTCProtection& p) { return p.SetMode(mode); });
}

base::Result<json> ProtectionController::TestWebRTCLeak() const {
    auto protection = webrtc.running();
    if (!protection) return protection.error();
    return leakReport(client::localAddressesTowards(client::defaultStunEndpoints()), webrtcStats(**protection));
}

json ProtectionController::GetWebRTCProtectionStats() const { return webrtc.read(webrtcStats, json::object()); }

}  // namespace fernway::app
