#include "app/protection_operations.h"

#include "app/app.h"
#include "app/service_operation.h"
#include "client/dns/dns_leak_test.h"
#include "client/dns/dns_protection.h"
#include "client/webrtc/webrtc_leak_test.h"
#include "client/webrtc/webrtc_protection.h"

namespace fernway::app {
namespace {

using client::DNSProtection;
using client::WebRTCProtection;
using json = nlohmann::json;

constexpr std::string_view kNoDNSProtection = "DNS protection is not available";
constexpr std::string_view kNoWebRTCProtection = "WebRTC protection is not available";

template <class Service>
std::shared_ptr<Service> find(client::Client& vpn) {
    return vpn.service<Service>();
}

// The service of the running session, held so that a slow leak test needs no lock.
template <class Service>
base::Result<std::shared_ptr<Service>> running(const App& app, std::string_view notAvailable) {
    using Found = std::optional<std::shared_ptr<Service>>;
    auto found = ServiceOperation::get(
        app, [](client::Client& vpn) { return &vpn; }, [](client::Client& vpn) { return Found(find<Service>(vpn)); },
        Found());
    if (!found) return base::errorf("VPN client is not connected");
    if (!*found) return base::errorf("{}", notAvailable);
    return std::move(*found);
}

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

}  // namespace

bool GetDNSProtectionStatus(App& app) {
    return ServiceOperation::get(
        app, find<DNSProtection>, [](DNSProtection& p) { return p.IsEnabled(); }, false);
}

base::Status SetDNSProtectionEnabled(App& app, bool enabled) {
    return ServiceOperation::set(app, kNoDNSProtection, find<DNSProtection>,
                                 [enabled](DNSProtection& p) { return enabled ? p.Enable() : p.Disable(); });
}

std::vector<std::string> GetDNSServers(App& app) {
    return ServiceOperation::get(
        app, find<DNSProtection>, [](DNSProtection& p) { return p.GetDNSServers(); }, std::vector<std::string>());
}

base::Status SetDNSServers(App& app, json servers) {
    const bool texts = servers.is_array() &&
                       std::all_of(servers.begin(), servers.end(), [](const json& s) { return s.is_string(); });
    if (!texts) return base::errorf("argument 1 must be a list of strings");
    return ServiceOperation::set(app, kNoDNSProtection, find<DNSProtection>, [&servers](DNSProtection& p) {
        p.SetDNSServers(servers.get<std::vector<std::string>>());
        return base::Status{};
    });
}

base::Result<json> TestDNSLeak(App& app) {
    auto protection = running<DNSProtection>(app, kNoDNSProtection);
    if (!protection) return protection.error();
    auto addresses = client::lookUpThroughSystem();
    if (!addresses) return addresses.error();
    return leakReport(*addresses, dnsStats(**protection));
}

json GetDNSProtectionStats(App& app) {
    return ServiceOperation::get(
        app, find<DNSProtection>, [](DNSProtection& p) { return dnsStats(p); }, json::object());
}

bool GetWebRTCProtectionStatus(App& app) {
    return ServiceOperation::get(
        app, find<WebRTCProtection>, [](WebRTCProtection& p) { return p.IsEnabled(); }, false);
}

base::Status SetWebRTCProtectionEnabled(App& app, bool enabled) {
    return ServiceOperation::set(app, kNoWebRTCProtection, find<WebRTCProtection>,
                                 [enabled](WebRTCProtection& p) { return enabled ? p.Enable() : p.Disable(); });
}

std::string GetWebRTCProtectionMode(App& app) {
    return ServiceOperation::get(
        app, find<WebRTCProtection>, [](WebRTCProtection& p) { return p.GetMode(); }, std::string("route"));
}

base::Status SetWebRTCProtectionMode(App& app, std::string mode) {
    return ServiceOperation::set(app, kNoWebRTCProtection, find<WebRTCProtection>,
                                 [&mode](WebRTCProtection& p) { return p.SetMode(mode); });
}

base::Result<json> TestWebRTCLeak(App& app) {
    auto protection = running<WebRTCProtection>(app, kNoWebRTCProtection);
    if (!protection) return protection.error();
    return leakReport(client::localAddressesTowards(client::defaultStunEndpoints()), webrtcStats(**protection));
}

json GetWebRTCProtectionStats(App& app) {
    return ServiceOperation::get(
        app, find<WebRTCProtection>, [](WebRTCProtection& p) { return webrtcStats(p); }, json::object());
}

}  // namespace fernway::app
