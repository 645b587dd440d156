#include "app/camouflage/camouflage_controller.h"

#include <array>
#include <utility>

#include "base/log.h"
#include "base/text.h"
#include "vision/traffic_model.h"

namespace fernway::app {
namespace {

using client::Compression;
using client::TrafficObfuscation;
using json = nlohmann::json;

// Refusal text for the settings that sit on the client itself; the two services bring their own
// texts in the constructor.
constexpr std::string_view kNotConnected = "VPN client is not connected";

// Takes one snapshot and builds the whole answer from it, so the fields belong to the same
// reading. The page finds the values by these keys, and "bytes_sent_uncompressed" is filled from
// bytesSentUnsupported.
json compressionJson(const Compression& compression) {
    const auto s = compression.GetStats();
    return {{"enabled", s.enabled},
            {"method", s.method},
            {"level", s.level},
            {"min_size", s.minSize},
            {"bytes_compressed", s.bytesCompressed},
            {"bytes_uncompressed", s.bytesUncompressed},
            {"compression_ratio", s.compressionRatio},
            {"space_saved", s.spaceSaved},
            {"space_saved_percent", s.spaceSavedPercent},
            {"server_support", client::serverSupportText(s.serverSupport)},
            {"bytes_sent_uncompressed", s.bytesSentUnsupported}};
}

json obfuscationJson(const TrafficObfuscation& obfuscation) {
    const auto s = obfuscation.GetStats();
    return {{"enabled", s.enabled},
            {"mode", s.mode},
            {"padding_enabled", s.paddingEnabled},
            {"shaping_enabled", s.shapingEnabled},
            {"timing_enabled", s.timingEnabled},
            {"bytes_obfuscated", s.bytesObfuscated},
            {"packets_obfuscated", s.packetsObfuscated},
            {"padding_bytes_carried", s.paddingBytesCarried},
            {"padding_bytes_dropped", s.paddingBytesDropped}};
}

// Both stealth settings live on the client itself, so a session always has them.
client::Client* theClient(client::Client& session) { return &session; }

using Rows = RowsOf<CamouflageController>;

// The string is the name the page calls, so it has to stay the same even if the method behind it
// is renamed. The array's type is deduced from its rows, which works because bind gives the same
// row type whatever the method's signature.
constexpr std::array kOperations = {
    Rows::bind<&CamouflageController::GetCompressionStatus>("GetCompressionStatus"),
    Rows::bind<&CamouflageController::SetCompressionEnabled>("SetCompressionEnabled"),
    Rows::bind<&CamouflageController::GetCompressionSettings>("GetCompressionSettings"),
    Rows::bind<&CamouflageController::SetCompressionLevel>("SetCompressionLevel"),
    Rows::bind<&CamouflageController::SetCompressionMethod>("SetCompressionMethod"),
    Rows::bind<&CamouflageController::GetTrafficObfuscationStatus>("GetTrafficObfuscationStatus"),
    Rows::bind<&CamouflageController::SetTrafficObfuscationEnabled>("SetTrafficObfuscationEnabled"),
    Rows::bind<&CamouflageController::GetTrafficObfuscationSettings>("GetTrafficObfuscationSettings"),
    Rows::bind<&CamouflageController::SetTrafficObfuscationMode>("SetTrafficObfuscationMode"),
    Rows::bind<&CamouflageController::SetMimicryProfile>("SetMimicryProfile"),
    Rows::bind<&CamouflageController::GetMimicryProfile>("GetMimicryProfile"),
    Rows::bind<&CamouflageController::SetParanoidMode>("SetParanoidMode"),
    Rows::bind<&CamouflageController::GetParanoidMode>("GetParanoidMode"),
    Rows::bind<&CamouflageController::SetZAduzaEnabled>("SetZAduzaEnabled"),
    Rows::bind<&CamouflageController::GetZAduzaEnabled>("GetZAduzaEnabled"),
};

}  // namespace

// The span points into a table with static storage, so callers may keep it for as long as the
// process runs.
std::span<const Operation<CamouflageController>> CamouflageController::operations() { return kOperations; }

// Keeps references to the session and the connection log, so both must outlive the controller. The
// last argument of zAduza makes the switch off when nothing was saved.
CamouflageController::CamouflageController(const ConnectionController& session, const std::filesystem::path& settingsFile,
                                           ConnectionLog& connectionLog)
    : connection(session),
      log(connectionLog),
      compression(session, "Compression is not available"),
      obfuscation(session, "Traffic obfuscation is not available"),
      zAduza(settingsFile, "x_proto_enabled", false) {}

// Logs only when a saved value was found; otherwise the switch keeps its default without a word.
void CamouflageController::load() {
    if (auto saved = zAduza.load()) base::logf("[App] Loaded Z-Aduza setting: {}", *saved);
}

json CamouflageController::GetCompressionSettings() const { return compression.read(compressionJson, json::object()); }

base::Status CamouflageController::SetCompressionLevel(json level) const {
    // The level arrives as raw JSON so that a wrong type becomes an ordinary refusal instead of a
    // conversion exception. For example 6 stays 6, while 2.5, "high" and 3000000000 all become 0,
    // which lies outside the range.
    return compression.change([&level](Compression& c) {
        // Out of int's range is as far outside 1..9 as any other wrong number.
        const int value =
            level.is_number_integer() && std::in_range<int>(level.get<std::int64_t>()) ? level.get<int>() : 0;
        return c.SetLevel(value);
    });
}

base::Status CamouflageController::SetCompressionMethod(std::string method) const {
    // The name is not checked here; the status from SetMethod goes back to the page unchanged.
    return compression.change([&method](Compression& c) { return c.SetMethod(method); });
}

json CamouflageController::GetTrafficObfuscationSettings() const {
    return obfuscation.read(obfuscationJson, json::object());
}

base::Status CamouflageController::SetTrafficObfuscationMode(std::string mode) const {
    return obfuscation.change([&mode](TrafficObfuscation& o) { return o.SetMode(mode); });
}

std::string CamouflageController::GetMimicryProfile() const {
    return ServiceOperation::get(
        connection, theClient, [](client::Client& c) { return c.GetMimicryProfile(); }, std::string("default"));
}

// The name is checked before the session is looked for, so an unknown profile is reported as such
// even while disconnected. An empty string and "default" skip the table lookup and are handed on
// as they are.
base::Status CamouflageController::SetMimicryProfile(std::string profile) const {
    // "default" (or nothing) frames nothing; anything else must name a row of the traffic table.
    if (!profile.empty() && profile != "default" && !vision::TrafficModel::IsProfile(profile))
        return base::errorf("unknown mimicry profile {}", base::quoted(profile));
    // The profile is moved into the client, so the lambda may run only once. The client's setter
    // reports nothing, hence the empty status for success.
    return ServiceOperation::set(connection, kNotConnected, theClient, [&profile](client::Client& c) {
        c.SetMimicryProfile(std::move(profile));
        return base::Status{};
    });
}

bool CamouflageController::GetParanoidMode() const {
    return ServiceOperation::get(
        connection, theClient, [](client::Client& c) { return c.GetParanoidMode(); }, false);
}

base::Status CamouflageController::SetParanoidMode(bool enabled) const {
    return ServiceOperation::set(connection, kNotConnected, theClient, [enabled](client::Client& c) {
        c.SetParanoidMode(enabled);
        return base::Status{};
    });
}

// Needs no session, and is not const because it changes the controller's own flag rather than the
// client.
base::Status CamouflageController::SetZAduzaEnabled(bool enabled) {
    base::logf("[App] SetZAduzaEnabled called with: {}", enabled);
    return zAduza.set(enabled);
}

bool CamouflageController::GetZAduzaEnabled() const {
    const bool enabled = zAduza.get();
    base::logf("[App] GetZAduzaEnabled called, returning: {}", enabled);
    return enabled;
}

// Reads the switch once and then tests the plan's copy, so the log agrees with what the connection
// will use even if the page flips the switch meanwhile. The stop token is unused because nothing
// here waits, and the step never refuses a connection.
base::Status CamouflageController::prepare(ConnectPlan& plan, std::stop_token) {
    plan.config.ZAduza = zAduza.get();
    if (plan.config.ZAduza) {
        base::logf("[Connect] 🧪 Z-Aduza experimental protocol is ENABLED");
        log.add("info", "🧪 Z-Aduza experimental protocol is ENABLED", "", 0, 0);
    } else {
        base::logf("[Connect] ℹ️ Using standard VLESS protocol (Z-Aduza disabled)");
        log.add("info", "ℹ️ Using standard VLESS protocol", "", 0, 0);
    }
    return {};
}

}  // namespace fernway::app
