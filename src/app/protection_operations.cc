/*
 * Implements the page's leak-protection calls as functions over the App. Switches, server lists,
 * modes and counters pass a finder and a small lambda to ServiceOperation, with a fallback value
 * for reads or a text for a missing service. The leak tests instead take the service out through
 * running and work on it after that call has returned. The DNS port is kept in the settings file,
 * from which useSavedDNSPort hands it to a client.
 */
#include "app/protection_operations.h"

#include "app/app.h"
#include "app/service_operation.h"
#include "app/settings_file.h"
#include "client/dns/dns_leak_test.h"
#include "client/dns/dns_protection.h"
#include "client/webrtc/webrtc_leak_test.h"
#include "client/webrtc/webrtc_protection.h"

namespace fernway::app {
namespace {

using client::DNSProtection;
using client::WebRTCProtection;
using json = nlohmann::json;

// Shared by the setters and the leak test, so a missing service is reported in the same words by
// each.
constexpr std::string_view kNoDNSProtection = "DNS protection is not available";
constexpr std::string_view kNoWebRTCProtection = "WebRTC protection is not available";
constexpr std::string_view kDNSPortMember = "dns_protection_port";

// Both the answer to the page and the setup of a new client read the port here, so they follow the
// same rule: the saved value, or client::kDefaultDNSPort when none can be read.
std::uint16_t savedDNSPort(const std::filesystem::path& settingsDir) {
    return readSettingsPort(settingsDir / "settings.json", kDNSPortMember).value_or(client::kDefaultDNSPort);
}

// A named function, so that it can be passed to ServiceOperation as the finder. The pointer may be
// null, and running tests for that.
template <class Service>
std::shared_ptr<Service> find(client::Client& vpn) {
    return vpn.service<Service>();
}

// The service of the running session, held so that a slow leak test needs no lock.
template <class Service>
base::Result<std::shared_ptr<Service>> running(const App& app, std::string_view notAvailable) {
    using Found = std::optional<std::shared_ptr<Service>>;
    // The finder returns the client itself rather than the service, so that a missing client and a
    // missing service stay distinct. The second lambda wraps even a null service in a filled
    // optional, which leaves the empty Found() to mean that there was no client.
    auto found = ServiceOperation::get(
        app, [](client::Client& vpn) { return &vpn; }, [](client::Client& vpn) { return Found(find<Service>(vpn)); },
        Found());
    // An empty optional stops here; an optional holding a null pointer passes this line and fails
    // on the next with the caller's text.
    if (!found) return base::errorf("VPN client is not connected");
    if (!*found) return base::errorf("{}", notAvailable);
    // The caller now shares ownership, so the service outlives a session that ends during the
    // test.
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

// The fallback is false, so a page cannot tell a missing service from one that is switched off by
// this call alone.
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
    // A failed lookup must be returned as an error: passed on as an empty list, it would read as
    // no leak.
    if (!addresses) return addresses.error();
    return leakReport(*addresses, dnsStats(**protection));
}

// The fallback is an empty object, so the page receives a JSON object either way, though perhaps
// one without members.
json GetDNSProtectionStats(App& app) {
    return ServiceOperation::get(
        app, find<DNSProtection>, [](DNSProtection& p) { return dnsStats(p); }, json::object());
}

std::uint16_t GetDNSProtectionPort(App& app) { return savedDNSPort(app.settingsDir()); }

base::Status SetDNSProtectionPort(App& app, json port) {
    // is_number_integer covers both the parsed (unsigned) and the constructed (signed) kinds.
    if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
        return base::errorf("argument 1 must be a port number from 1 to 65535");
    // Only 1 to 65535 gets this far, so the conversion keeps the value; 65536 would have turned
    // into 0.
    const auto wanted = port.get<std::uint16_t>();
    if (auto saved = writeSettingsPort(app.settingsDir() / "settings.json", kDNSPortMember, wanted); !saved)
        return saved;
    // The port is saved by now, so a failed write never disturbs a running forwarder. No text for
    // a missing service is passed, as a later client can still pick up the port through
    // useSavedDNSPort.
    return ServiceOperation::apply(app, find<DNSProtection>, [wanted](DNSProtection& p) -> base::Status {
        p.SetListenPort(wanted);
        // Without a running forwarder there is nothing to move, and the port is used at the next
        // Enable.
        if (!p.IsEnabled()) return {};
        (void)p.Disable();
        return p.Enable();
    });
}

void useSavedDNSPort(const std::filesystem::path& settingsDir, client::Client& client) {
    // This sets the port without restarting anything, so it belongs before the service is enabled;
    // a running forwarder needs the stop and start done in SetDNSProtectionPort.
    if (auto protection = client.service<DNSProtection>()) protection->SetListenPort(savedDNSPort(settingsDir));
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
    // Any address in the list counts as a leak. The statistics may be read before or after the
    // search, as the order of the arguments is not fixed.
    return leakReport(client::localAddressesTowards(client::defaultStunEndpoints()), webrtcStats(**protection));
}

json GetWebRTCProtectionStats(App& app) {
    return ServiceOperation::get(
        app, find<WebRTCProtection>, [](WebRTCProtection& p) { return webrtcStats(p); }, json::object());
}

}  // namespace fernway::app
