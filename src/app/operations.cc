// The page's calls by name: each operation's arguments are checked for number and type before
// the App sees them, so a malformed call is an error and never a crash.
#include <array>

#include "app/app.h"
#include "app/applications.h"
#include "app/builtin_routing_rules.h"
#include "app/compression_operations.h"
#include "app/obfuscation_operations.h"
#include "app/device_operations.h"
#include "app/operation_binder.h"
#include "app/protection_operations.h"
#include "app/server_identity.h"
#include "app/stealth_operations.h"

namespace fernway::app {
namespace {

// Fixes the target type to App, so a row names just the function and, where the function belongs
// to another object, the accessor that reaches it. With &ServerList::AddServer and &App::servers,
// a call first invokes servers on the App and then AddServer on what that returns. Being
// constexpr, it lets the table be built at compile time, and a parameter type without a JSON
// argument kind stops the build.
template <auto F, auto... Via>
constexpr Operation<App> bind(std::string_view name) {
    return bindOperation<App, F, Via...>(name);
}

// The page reads the answer as {"status", "body"}.
base::Result<json> authenticatedRequest(App& app, const std::string& method, const std::string& path,
                                        std::optional<std::string> body) {
    // The body may be null but cannot be left out: ["GET", "/path", null] fits, while ["GET",
    // "/path"] is refused for having two arguments instead of three.
    auto response = app.AuthenticatedRequest(method, path, std::move(body));
    // Only a request that gave no response becomes an error. The status is not examined here, so
    // the page has to read "status" to tell a refusal from a success.
    if (!response) return response.error();
    return json{{"status", response->status}, {"body", response->body}};
}

// The server list's operations answer with JSON text, which the page parses itself.
constexpr std::array kOperations = {
    bind<&App::ShowWindow>("ShowWindow"),
    bind<&App::HideWindow>("HideWindow"),
    bind<&App::QuitApplication>("QuitApplication"),
    bind<[](App& app, JsonObject params) { return app.Connect(params.value); }>("Connect"),
    bind<AcceptServerIdentity>("AcceptServerIdentity"),
    bind<&App::Disconnect>("Disconnect"),
    bind<&App::GetStatus>("GetStatus"),
    bind<&App::GetStats>("GetStats"),
    bind<&App::UpdateStats>("UpdateStats"),
    bind<&App::GetConnectionLogs>("GetConnectionLogs"),
    bind<&App::ClientLogin>("ClientLogin"),
    bind<&App::RefreshAuthToken>("RefreshAuthToken"),
    bind<&App::StopTokenRefresh>("StopTokenRefresh"),
    bind<&App::GetClientConfig>("GetClientConfig"),
    bind<&App::GetVersionToken>("GetVersionToken"),
    bind<authenticatedRequest>("AuthenticatedRequest"),
    bind<&ServerList::SyncServersFromAPI, &App::servers>("SyncServersFromAPI"),
    bind<&ServerList::PingServer, &App::servers>("PingServer"),
    bind<&ServerList::PingAllServers, &App::servers>("PingAllServers"),
    bind<&ServerList::GetBestServer, &App::servers>("GetBestServer"),
    bind<&ServerList::AddServer, &App::servers>("AddServer"),
    bind<&ServerList::RemoveServer, &App::servers>("RemoveServer"),
    bind<&ServerList::GetServersList, &App::servers>("GetServersList"),
    bind<&ServerList::SetActiveServer, &App::servers>("SetActiveServer"),
    bind<&App::SetSystemProxy>("SetSystemProxy"),
    bind<&App::GetSystemProxyStatus>("GetSystemProxyStatus"),
    bind<&App::SetAutoSystemProxy>("SetAutoSystemProxy"),
    bind<&App::GetAutoSystemProxy>("GetAutoSystemProxy"),
    bind<&App::SetSystemProxyMode>("SetSystemProxyMode"),
    bind<&App::GetSystemProxyMode>("GetSystemProxyMode"),
    bind<&App::SetProxyMode>("SetProxyMode"),
    bind<&App::GetProxyMode>("GetProxyMode"),
    bind<&App::SetBypassList>("SetBypassList"),
    bind<&App::GetBypassList>("GetBypassList"),
    bind<&App::SetRoutingMode>("SetRoutingMode"),
    bind<&App::GetRoutingMode>("GetRoutingMode"),
    bind<&App::AddRoutingRule>("AddRoutingRule"),
    bind<&App::RemoveRoutingRule>("RemoveRoutingRule"),
    bind<&App::GetRoutingRules>("GetRoutingRules"),
    bind<GetBuiltInRoutingRules>("GetBuiltInRoutingRules"),
    bind<&App::LoadGFWList>("LoadGFWList"),
    bind<&App::GetAdaptiveRoutingStatus>("GetAdaptiveRoutingStatus"),
    bind<&App::SetAdaptiveRoutingEnabled>("SetAdaptiveRoutingEnabled"),
    bind<&App::GetRouteMetrics>("GetRouteMetrics"),
    bind<&App::SetSplitTunnelRule>("SetSplitTunnelRule"),
    bind<&App::RemoveSplitTunnelRule>("RemoveSplitTunnelRule"),
    bind<&App::GetSplitTunnelRules>("GetSplitTunnelRules"),
    bind<GetApplications>("GetApplications"),
    bind<GetRunningApplications>("GetRunningApplications"),
    bind<DetectCiscoVPN>("DetectCiscoVPN"),
    bind<&App::AddCiscoVPNRules>("AddCiscoVPNRules"),
    bind<&App::RemoveCiscoVPNRules>("RemoveCiscoVPNRules"),
    bind<&App::SetZAduzaEnabled>("SetZAduzaEnabled"),
    bind<&App::GetZAduzaEnabled>("GetZAduzaEnabled"),
    bind<&App::SetVODEnabled>("SetVODEnabled"),
    bind<&App::GetVODEnabled>("GetVODEnabled"),
    bind<[] { return std::string(FERNWAY_VERSION); }>("GetVersion"),
    bind<&App::ProtectSecret>("ProtectSecret"),
    bind<&App::UnprotectSecret>("UnprotectSecret"),
    bind<GetDeviceMAC>("GetDeviceMAC"),
    bind<GetDeviceSerial>("GetDeviceSerial"),
    bind<GetDevicePlatform>("GetDevicePlatform"),
    bind<GetDeviceHostname>("GetDeviceHostname"),
    bind<GetDNSProtectionStatus>("GetDNSProtectionStatus"),
    bind<SetDNSProtectionEnabled>("SetDNSProtectionEnabled"),
    bind<GetDNSServers>("GetDNSServers"),
    bind<SetDNSServers>("SetDNSServers"),
    bind<TestDNSLeak>("TestDNSLeak"),
    bind<GetDNSProtectionStats>("GetDNSProtectionStats"),
    bind<GetDNSProtectionPort>("GetDNSProtectionPort"),
    bind<SetDNSProtectionPort>("SetDNSProtectionPort"),
    bind<GetWebRTCProtectionStatus>("GetWebRTCProtectionStatus"),
    bind<SetWebRTCProtectionEnabled>("SetWebRTCProtectionEnabled"),
    bind<GetWebRTCProtectionMode>("GetWebRTCProtectionMode"),
    bind<SetWebRTCProtectionMode>("SetWebRTCProtectionMode"),
    bind<TestWebRTCLeak>("TestWebRTCLeak"),
    bind<GetWebRTCProtectionStats>("GetWebRTCProtectionStats"),
    bind<GetCompressionStatus>("GetCompressionStatus"),
    bind<SetCompressionEnabled>("SetCompressionEnabled"),
    bind<GetCompressionSettings>("GetCompressionSettings"),
    bind<SetCompressionLevel>("SetCompressionLevel"),
    bind<SetCompressionMethod>("SetCompressionMethod"),
    bind<GetTrafficObfuscationStatus>("GetTrafficObfuscationStatus"),
    bind<SetTrafficObfuscationEnabled>("SetTrafficObfuscationEnabled"),
    bind<GetTrafficObfuscationSettings>("GetTrafficObfuscationSettings"),
    bind<SetTrafficObfuscationMode>("SetTrafficObfuscationMode"),
    bind<SetMimicryProfile>("SetMimicryProfile"),
    bind<GetMimicryProfile>("GetMimicryProfile"),
    bind<SetParanoidMode>("SetParanoidMode"),
    bind<GetParanoidMode>("GetParanoidMode"),
};

}  // namespace

base::Result<json> App::Call(std::string_view operation, const json& args) {
    // Checks run in a fixed order: the name, the array shape, the count, then each argument's
    // type, and the bound function runs only after the last. For SetZAduzaEnabled, [] fails with
    // "expects 1 argument, got 0" and ["yes"] with "argument 1 must be a boolean, not a string".
    // App.mu must not be held on entry, because operations such as SetZAduzaEnabled lock it
    // themselves and a std::shared_mutex is not recursive.
    return callOperation(kOperations, *this, operation, args);
}

// Reads only the constant table and so needs no lock. Names come in table order; a name entered
// twice would be listed twice, though Call would run just the first row.
std::vector<std::string> App::OperationNames() const {
    std::vector<std::string> names;
    // emplace_back constructs the string in place; push_back would not compile, since a
    // string_view does not convert to std::string implicitly.
    for (const auto& op : kOperations) names.emplace_back(op.name);
    return names;
}

std::vector<App::OperationInfo> App::OperationTable() {
    std::vector<OperationInfo> table;
    // The row's arity is not copied, as bindOperation takes it from the length of the same
    // argument list.
    for (const auto& op : kOperations)
        table.push_back({std::string(op.name), {op.arguments.begin(), op.arguments.end()}, op.result});
    return table;
}

}  // namespace fernway::app
