/*
 * Answers the page's calls about DNS and WebRTC leak protection by reaching the running session's
 * services through the members dns and webrtc. Reads hand over a fallback value for when there is
 * no service to ask, while changes and leak tests return a status or an error. The DNS port takes
 * another path: it is read from the settings file, so it is known without a session, and configure
 * passes it to a new session's service. The rows in kOperations make the methods callable by name.
 */
#include "app/protection/protection_controller.h"

#include <array>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

#include "app/settings/settings_file.h"
#include "base/ip.h"
#include "base/text.h"
#include "client/dns/dns_leak_test.h"
#include "client/webrtc/webrtc_leak_test.h"
#include "transport/host_port.h"

namespace fernway::app {
namespace {

using client::DNSProtection;
using client::WebRTCProtection;
using json = nlohmann::json;

// Reading and writing the port share this key. Under a changed key, a port saved earlier would no
// longer be found and the default would take its place.
constexpr std::string_view kDNSPortMember = "dns_protection_port";

// has_leak is derived from the list, so the two cannot disagree: an empty list gives false, a
// single address gives true.
json leakReport(const std::vector<std::string>& addresses, json stats) {
    return {{"has_leak", !addresses.empty()}, {"leaked_ips", addresses}, {"stats", std::move(stats)}};
}

// One GetStats call fills the whole answer, so its figures belong together. The keys are spelled
// out apart from the struct's field names, so renaming a field does not change what the page
// receives.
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

// An IP address, optionally with a port ("1.1.1.1", "[::1]:5353"), as the forwarder takes it.
base::Status checkResolverAddress(const std::string& text) {
    // The bare address is tried first because an IPv6 address such as "::1" is itself full of
    // colons and could be mistaken for a host with a port.
    if (base::parseIP(text)) return {};
    if (auto split = transport::SplitHostPort(text); split && base::parseIP(split->host) && transport::ParsePort(split->port))
        return {};
    return base::errorf("invalid DNS server address: {}", base::quoted(text));
}

// Whether the forwarder could move to `port`: it answers over UDP and retries truncated answers
// over TCP, both on loopback, so the port must be free for both.
base::Status checkPortFree(std::uint16_t port) {
    // The context is never run: open and bind are synchronous and the sockets only need it for
    // construction. Both sockets close on return, which frees the port again for the forwarder.
    boost::asio::io_context io;
    const auto loopback = boost::asio::ip::make_address("127.0.0.1");
    boost::system::error_code udpError, tcpError;
    boost::asio::ip::udp::socket udp(io);
    udp.open(boost::asio::ip::udp::v4(), udpError);
    // Each step runs only if the one before it succeeded, so the error code keeps the first
    // failure and its message.
    if (!udpError) udp.bind({loopback, port}, udpError);
    boost::asio::ip::tcp::acceptor tcp(io);
    tcp.open(boost::asio::ip::tcp::v4(), tcpError);
    // On POSIX systems this keeps old connections in TIME_WAIT from making the port look taken; a
    // port with a live listener still fails to bind.
    if (!tcpError) tcp.set_option(boost::asio::socket_base::reuse_address(true), tcpError);
    if (!tcpError) tcp.bind({loopback, port}, tcpError);
    if (udpError) return base::errorf("port {} is in use for UDP: {}", port, udpError.message());
    if (tcpError) return base::errorf("port {} is in use for TCP: {}", port, tcpError.message());
    return {};
}

using Rows = RowsOf<ProtectionController>;

// The table matches the string, not the method, so a renamed method keeps its name for the page,
// and a method without a row cannot be called through the table.
constexpr std::array kOperations = {
    Rows::bind<&ProtectionController::GetDNSProtectionStatus>("GetDNSProtectionStatus"),
    Rows::bind<&ProtectionController::SetDNSProtectionEnabled>("SetDNSProtectionEnabled"),
    Rows::bind<&ProtectionController::GetDNSServers>("GetDNSServers"),
    Rows::bind<&ProtectionController::SetDNSServers>("SetDNSServers"),
    Rows::bind<&ProtectionController::TestDNSLeak>("TestDNSLeak"),
    Rows::bind<&ProtectionController::GetDNSProtectionStats>("GetDNSProtectionStats"),
    Rows::bind<&ProtectionController::GetDNSProtectionPort>("GetDNSProtectionPort"),
    Rows::bind<&ProtectionController::SetDNSProtectionPort>("SetDNSProtectionPort"),
    Rows::bind<&ProtectionController::GetWebRTCProtectionStatus>("GetWebRTCProtectionStatus"),
    Rows::bind<&ProtectionController::SetWebRTCProtectionEnabled>("SetWebRTCProtectionEnabled"),
    Rows::bind<&ProtectionController::GetWebRTCProtectionMode>("GetWebRTCProtectionMode"),
    Rows::bind<&ProtectionController::SetWebRTCProtectionMode>("SetWebRTCProtectionMode"),
    Rows::bind<&ProtectionController::TestWebRTCLeak>("TestWebRTCLeak"),
    Rows::bind<&ProtectionController::GetWebRTCProtectionStats>("GetWebRTCProtectionStats"),
};

}  // namespace

// The span refers to an array with static storage, so callers may keep it.
std::span<const Operation<ProtectionController>> ProtectionController::operations() { return kOperations; }

ProtectionController::ProtectionController(const ConnectionController& connection, std::filesystem::path file)
    : settingsFile(std::move(file)),
      dns(connection, "DNS protection is not available"),
      webrtc(connection, "WebRTC protection is not available") {}

std::vector<std::string> ProtectionController::GetDNSServers() const {
    return dns.read([](DNSProtection& p) { return p.GetDNSServers(); }, std::vector<std::string>());
}

base::Status ProtectionController::SetDNSServers(std::vector<std::string> servers) const {
    // The whole list is checked before it is handed over, so one bad entry leaves the servers in
    // use as they were.
    for (const auto& server : servers)
        if (auto valid = checkResolverAddress(server); !valid) return valid;
    // The list is captured by reference and moved from, so the lambda must run before this method
    // returns, and no more than once.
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
    // The counters are read after the lookup, so they can already include queries the test itself
    // caused.
    return leakReport(*addresses, dnsStats(**protection));
}

json ProtectionController::GetDNSProtectionStats() const { return dns.read(dnsStats, json::object()); }

std::uint16_t ProtectionController::GetDNSProtectionPort() const {
    return readSettingsPort(settingsFile, kDNSPortMember).value_or(client::kDefaultDNSPort);
}

// The order is check, save, apply: a refused number or a taken port leaves the file alone, and a
// failed write leaves the running forwarder alone. With 5353 saved, asking for 5353 skips the port
// test, 5454 is test-bound first, and 70000 or the text "5353" is refused at once.
base::Status ProtectionController::SetDNSProtectionPort(json port) const {
    // is_number_integer covers both the parsed (unsigned) and the constructed (signed) kinds.
    if (!port.is_number_integer() || port.get<std::int64_t>() < 1 || port.get<std::int64_t>() > 65535)
        return base::errorf("argument 1 must be a port number from 1 to 65535");
    // The range must be checked before this narrowing: 65537 cut to 16 bits would become port 1.
    const auto wanted = port.get<std::uint16_t>();
    // The forwarder holds the port it runs on; any other must be free, or the working forwarder
    // would be stopped for one that cannot start.
    if (wanted != GetDNSProtectionPort())
        if (auto free = checkPortFree(wanted); !free) return free;
    if (auto saved = writeSettingsPort(settingsFile, kDNSPortMember, wanted); !saved) return saved;
    return dns.applyIfRunning([wanted](DNSProtection& p) -> base::Status {
        p.SetListenPort(wanted);
        // A service that is off just keeps the new port for its next start. One that is on is
        // stopped and started again, and the status of that start is the answer.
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

// The mode is not checked here; the status that SetMode returns for it is passed on.
base::Status ProtectionController::SetWebRTCProtectionMode(std::string mode) const {
    return webrtc.change([&mode](WebRTCProtection& p) { return p.SetMode(mode); });
}

base::Result<json> ProtectionController::TestWebRTCLeak() const {
    auto protection = webrtc.running();
    if (!protection) return protection.error();
    // This search returns a plain list, so finding no address is reported as no leak. C++ does not
    // fix the order in which the two arguments are evaluated, so do not count on the statistics
    // being read after the search.
    return leakReport(client::localAddressesTowards(client::defaultStunEndpoints()), webrtcStats(**protection));
}

json ProtectionController::GetWebRTCProtectionStats() const { return webrtc.read(webrtcStats, json::object()); }

}  // namespace fernway::app
