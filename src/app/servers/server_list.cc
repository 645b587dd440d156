/*
 * Holds the server list in memory, mirrors it to a JSON file and measures how long a TCP connect
 * to each server takes. Edits change the list under the exclusive lock and save before releasing
 * it; readers take the lock shared or work on a copy. A sync rebuilds the list from incoming
 * records and carries measurements and the active mark over by key. Pings run as coroutines on the
 * executor while the calling thread blocks for their results, so a caller sitting on the
 * executor's only thread would just wait out the deadline.
 */
#include "app/servers/server_list.h"

#include <future>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <boost/asio/strand.hpp>

#include "app/settings/unreadable_copy.h"
#include "base/spawn_with_future.h"
#include "base/file.h"
#include "base/log.h"
#include "base/text.h"
#include "platform/atomic_file.h"
#include "transport/host_port.h"
#include "transport/tcp_dial.h"

namespace fernway::app {
namespace {

namespace asio = boost::asio;
using Json = nlohmann::json;
using PingResult = base::Result<std::int64_t>;  // milliseconds

// Stands in the file for an empty LastPing, in both directions.
constexpr std::string_view kNeverMeasured = "0001-01-01T00:00:00Z";
constexpr std::string_view kDefaultServerName = "www.google.com";
constexpr std::string_view kDefaultFingerprint = "chrome";
constexpr std::chrono::seconds kPingTimeout{3};
// Extra time for the waiting side, so that a connect which runs into its own 3-second limit can
// still report its error. The caller gives up after 4 seconds.
constexpr std::chrono::seconds kPingGrace{1};
// Far above any real list, low enough that a hostile text cannot exhaust memory.
constexpr std::size_t kMaxServersText = 8 << 20;
constexpr std::size_t kLoggedJsonBytes = 500;
// The port a ping dials when the URL names none, and the one that replaces the port of an entry
// known only by its address.
constexpr std::string_view kPanelPort = "8080";

base::Error dialTimeout(std::string_view address) { return base::errorf("dial tcp {}: i/o timeout", address); }

// A TCP connect to "host:port" bounded by kPingTimeout, in the dialer's words. The executor must
// be a strand: the dial's stop and time limit reach its socket through it.
asio::awaitable<base::Status> dialTcp(std::string address) {
    if (address.empty()) co_return base::errorf("dial tcp: missing address");
    // Only the outcome counts: the socket is not handed on and goes out of scope when the
    // coroutine ends.
    auto socket = co_await transport::connectTcp({}, "tcp", address, kPingTimeout);
    if (!socket) co_return socket.error();
    co_return base::Status{};
}

// The URL is taken by value because the coroutine can outlive its caller: resultBy may give up at
// the deadline while the dial is still running, and a view would then dangle.
asio::awaitable<PingResult> ping(std::string serverURL) {
    base::logf("[PingServer] Called with serverURL: {}", serverURL);
    const std::string address = pingDialAddress(serverURL);
    // The steady clock keeps a change of the system time from distorting the measurement.
    const auto start = std::chrono::steady_clock::now();
    if (auto dialed = co_await dialTcp(address); !dialed)
        co_return base::wrapf(dialed.error(), "TCP connection failed");
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    base::logf("[PingServer] \u2705 TCP dial to {}: {}ms", address, elapsed);
    co_return static_cast<std::int64_t>(elapsed);
}

// The result of a measurement of `target` once it is done, or a time-out when it is still busy at
// `deadline`: a name lookup that hangs holds the executor's one lookup thread, and every lookup
// queued behind it, past the connect limit.
PingResult resultBy(std::future<PingResult>& measuring, std::chrono::steady_clock::time_point deadline,
                    std::string_view target) {
    // The result can be taken from the future only once. A measurement that is late is not
    // cancelled here; its result is just no longer waited for.
    if (measuring.wait_until(deadline) == std::future_status::ready) return measuring.get();
    return base::wrapf(dialTimeout(pingDialAddress(target)), "TCP connection failed");
}

asio::awaitable<PingResult> pingEntry(std::string name, std::string target) {
    base::logf("[PingServer] Pinging server: {} | Target: {}", name, target);
    co_return co_await ping(std::move(target));
}

// A member of a back-end object as text; other types count as empty.
std::string textMember(const Json& object, std::string_view key) {
    // On a value that is not an object, find returns end(), so that case gives empty text as well.
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::string nonEmptyOr(std::string value, std::string_view fallback) {
    return value.empty() ? std::string(fallback) : value;
}

// Parses JSON text without exceptions escaping; the error is the parser's own description.
base::Result<Json> parseJson(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {  // a syntax error, or a number too large for a double
        std::string_view what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (const auto tag = what.find("] "); what.starts_with("[json.exception") && tag != std::string_view::npos)
            what.remove_prefix(tag + 2);
        return base::errorf("{}", what);
    }
}

base::OrderedJson listJson(const std::vector<ServerEntry>& entries) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& entry : entries) list.push_back(toJson(entry));
    return list;
}

// The list the file holds; a missing file holds none.
base::Result<std::vector<ServerEntry>> readServers(const std::filesystem::path& file) {
    std::error_code missing;
    // Only a certain absence counts as an empty list. When the check itself fails, the read below
    // goes ahead and reports the reason.
    if (!std::filesystem::exists(file, missing) && !missing) return std::vector<ServerEntry>{};
    auto text = base::readFile(file.string(), kMaxServersText);
    if (!text) return text.error();
    auto decoded = parseJson(*text);
    if (!decoded) return decoded.error();
    std::vector<ServerEntry> loaded;
    if (decoded->is_null()) return loaded;
    if (!decoded->is_array()) return base::errorf("servers file holds a {}, not a list", decoded->type_name());
    for (const auto& object : *decoded) {
        auto entry = serverEntryFromJson(object);
        // One bad entry fails the whole file. Skipping it would let the next save drop it without
        // a trace.
        if (!entry) return entry.error();
        loaded.push_back(std::move(*entry));
    }
    return loaded;
}

}  // namespace

// The form written to the file and returned by the list calls; serverEntryFromJson reads the same
// member names back. An entry never pinged still gets a text for "last_ping", unlike in pageJson.
base::OrderedJson toJson(const ServerEntry& entry) {
    return {
        {"id", entry.ID},
        {"name", entry.Name},
        {"url", entry.URL},
        {"location", entry.Location},
        {"address", entry.Address},
        {"public_key", entry.PublicKey},
        {"short_id", entry.ShortID},
        {"server_name", entry.ServerName},
        {"fingerprint", entry.Fingerprint},
        {"latency", entry.Latency},
        {"last_ping",
         entry.LastPing ? base::formatLocalTime(*entry.LastPing, /*fraction=*/true) : std::string(kNeverMeasured)},
        {"is_available", entry.IsAvailable},
        {"is_active", entry.IsActive},
    };
}

// The cast selects the overload for the plain record; its JSON is then extended with the members
// of the entry itself. An entry never pinged has null for "last_ping" here.
Json pageJson(const ServerEntry& entry) {
    Json view = toJson(static_cast<const ServerRecord&>(entry));
    view["url"] = entry.URL;
    view["latency"] = entry.Latency;
    view["last_ping"] = entry.LastPing ? Json(base::formatLocalTime(*entry.LastPing, /*fraction=*/true)) : Json();
    view["is_available"] = entry.IsAvailable;
    view["is_active"] = entry.IsActive;
    return view;
}

// Member names match in any letter case, and unknown members are ignored. A null leaves the field
// at its default, while a known member of the wrong type fails the entry.
base::Result<ServerEntry> serverEntryFromJson(const Json& object) {
    if (!object.is_object()) return base::errorf("a server entry is a {}, not an object", object.type_name());
    // Pointers to members let one loop fill the text fields, so a further text field needs a row
    // here and one in toJson.
    static const std::pair<std::string_view, std::string ServerEntry::*> kTexts[] = {
        {"id", &ServerEntry::ID},
        {"name", &ServerEntry::Name},
        {"url", &ServerEntry::URL},
        {"location", &ServerEntry::Location},
        {"address", &ServerEntry::Address},
        {"public_key", &ServerEntry::PublicKey},
        {"short_id", &ServerEntry::ShortID},
        {"server_name", &ServerEntry::ServerName},
        {"fingerprint", &ServerEntry::Fingerprint},
    };
    ServerEntry entry;
    for (const auto& member : object.items()) {
        const Json& value = member.value();
        if (value.is_null()) continue;
        const std::string key = base::toLower(member.key());
        // Names the member and the type found: a "name" of 5 is reported as a number that is not a
        // text.
        const auto wrongType = [&](std::string_view expected) {
            return base::errorf("server entry member {}: {} is not {}", base::quoted(key), value.type_name(), expected);
        };
        if (key == "latency") {
            // The library holds integers above INT64_MAX as unsigned, and converting them would
            // turn them negative. So 9223372036854775807 passes and 9223372036854775808 is
            // refused, as is 1.5, which is no integer.
            if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX))
                return wrongType("a 64-bit integer");
            entry.Latency = value.get<std::int64_t>();
        } else if (key == "last_ping") {
            if (!value.is_string()) return wrongType("a time");
            const auto text = value.get<std::string>();
            // The placeholder turns back into an empty LastPing before any parsing, so it is not
            // taken for the time of a real ping.
            if (text == kNeverMeasured) {
                entry.LastPing.reset();
                continue;
            }
            auto time = base::parseRFC3339(text);
            if (!time) return base::wrapf(time.error(), "server entry member \"last_ping\"");
            entry.LastPing = *time;
        } else if (key == "is_available" || key == "is_active") {
            if (!value.is_boolean()) return wrongType("a boolean");
            (key == "is_available" ? entry.IsAvailable : entry.IsActive) = value.get<bool>();
        } else {
            for (const auto& [textKey, field] : kTexts) {
                if (key != textKey) continue;
                if (!value.is_string()) return wrongType("a text");
                entry.*field = value.get<std::string>();
            }
        }
    }
    return entry;
}

// A URL wins when there is one. An entry with only an address is pinged at its host but on
// kPanelPort: "host:443" becomes "host:8080". An address without a port is returned as it is, and
// pingDialAddress adds the port later.
std::string pingTarget(const ServerEntry& entry) {
    if (!entry.URL.empty() || entry.Address.empty()) return entry.URL;
    if (auto hostPort = transport::SplitHostPort(entry.Address)) return transport::JoinHostPort(hostPort->host, kPanelPort);
    return entry.Address;
}

std::string pingDialAddress(std::string_view serverURL) {
    std::string_view rest = serverURL;
    if (rest.starts_with("http://")) rest.remove_prefix(7);
    else if (rest.starts_with("https://")) rest.remove_prefix(8);
    if (!rest.empty() && !transport::SplitHostPort(rest)) return transport::JoinHostPort(rest, kPanelPort);
    return std::string(rest);
}

// Nothing is read here. Call load before any edit, since a save writes the list in memory over
// whatever the file holds.
ServerList::ServerList(std::filesystem::path serversFile, asio::any_io_executor pingExecutor)
    : file(std::move(serversFile)), executor(std::move(pingExecutor)) {}

base::Status ServerList::load() {
    // The file is read before the lock is taken, so readers are not held up by the disk, and a
    // failure leaves the list in memory untouched.
    auto loaded = readServers(file);
    if (!loaded) return loaded.error();
    std::unique_lock lock(mu);
    servers = std::move(*loaded);
    return {};
}

// The caller must hold mu: the list is read here without locking, and taking the lock again on the
// same thread is not allowed.
base::Status ServerList::saveServers() const {
    // The hand-added entries of a file that no longer reads would go with the rewrite.
    if (!readServers(file))
        if (auto kept = keepUnreadableCopy(file, "servers"); !kept) return kept;
    return platform::writeFileAtomically(file, base::marshalJson(listJson(servers), 2), 0600);
}

base::Status ServerList::SyncServersFromAPI(std::string_view serversJson) {
    const auto fail = [](base::Error cause) { return base::wrapf(std::move(cause), "failed to unmarshal servers"); };
    // The size is checked before parsing, because the parsed tree is what would take up the
    // memory.
    if (serversJson.size() > kMaxServersText) return fail(base::errorf("text longer than {} bytes", kMaxServersText));
    auto incoming = parseJson(serversJson);
    if (!incoming) return fail(incoming.error());
    return sync(*incoming);
}

base::Status ServerList::sync(const Json& incoming) {
    const auto fail = [](base::Error cause) { return base::wrapf(std::move(cause), "failed to unmarshal servers"); };
    if (!incoming.is_array())
        return fail(base::errorf("cannot unmarshal {} into a list of servers", incoming.type_name()));
    // Every element is checked before the lock and before any change, so a single 5 among the
    // objects rejects the whole input and leaves the list as it was. Null elements pass here and
    // are skipped in the merge.
    for (const auto& object : incoming)
        if (!object.is_object() && !object.is_null())
            return fail(base::errorf("cannot unmarshal {} into a server object", object.type_name()));

    std::unique_lock lock(mu);
    // These pointers lead into servers, so that vector must not change until the last lookup is
    // done; the new list is built apart for this reason. Among old entries with the same key the
    // last one wins.
    std::unordered_map<std::string, const ServerEntry*> byKey;
    for (const auto& entry : servers)
        if (auto key = entry.key(); !key.empty()) byKey[std::move(key)] = &entry;

    std::vector<ServerEntry> merged;
    int added = 0, updated = 0;
    for (const auto& object : incoming) {
        if (object.is_null()) continue;
        ServerEntry entry;
        // Fills just the record part of the entry. The fields ServerEntry adds keep their defaults
        // until they are set below.
        static_cast<ServerRecord&>(entry) = serverRecordFromJson(object);
        entry.URL = textMember(object, "url");
        const std::string key = entry.key();
        // Without a key the entry could not be matched to itself at the next sync, so it is left
        // out.
        if (key.empty()) continue;
        // Defaults are built from the key, so they come out the same at every sync: the key "k1"
        // gives the ID "srv_k1" and the name "Server k1".
        entry.ID = nonEmptyOr(entry.ID, "srv_" + key);
        entry.Name = nonEmptyOr(entry.Name, "Server " + key);
        entry.ServerName = nonEmptyOr(entry.ServerName, kDefaultServerName);
        entry.Fingerprint = nonEmptyOr(entry.Fingerprint, kDefaultFingerprint);
        // Measurements and the active mark are known only on this side, so they come from the old
        // entry with the same key. The other fields are taken from the incoming object.
        if (const auto old = byKey.find(key); old != byKey.end()) {
            entry.Latency = old->second->Latency;
            entry.LastPing = old->second->LastPing;
            entry.IsAvailable = old->second->IsAvailable;
            entry.IsActive = old->second->IsActive;
            ++updated;
        } else {
            // The same value a failed ping leaves; GetBestServer passes over it.
            entry.Latency = -1;
            ++added;
        }
        merged.push_back(std::move(entry));
    }
    // The new list replaces the old one entirely, so an entry whose key did not come along is
    // gone. The pointers in byKey must not be used after this.
    servers = std::move(merged);
    // A failed save is logged and not returned: the list in memory is already the new one, and the
    // sync counts as done.
    if (auto saved = saveServers(); !saved)
        base::logf("[SyncServers] Warning: failed to save servers: {}", saved.error());
    base::logf("[SyncServers] Synced {} servers (New: {}, Updated: {})", servers.size(), added, updated);
    return {};
}

base::Result<std::int64_t> ServerList::PingServer(std::string_view serverURL) const {
    // The deadline is set before the task is started, so time spent queued on a busy executor
    // counts too. No lock is held while waiting, and the result is not entered in the list.
    const auto deadline = std::chrono::steady_clock::now() + kPingTimeout + kPingGrace;
    auto measuring = base::spawnWithFuture(asio::make_strand(executor), ping(std::string(serverURL)));
    return resultBy(measuring, deadline, serverURL);
}

base::Result<std::string> ServerList::PingAllServers() {
    base::logf("[PingAllServers] Starting ping for all servers...");
    base::logf("[PingAllServers] ========== FUNCTION CALLED ==========");
    const std::vector<ServerEntry> list = measureAll();
    if (list.empty()) return std::string("[]");
    std::string text = base::marshalJson(listJson(list));
    // Only the log line is shortened, to its first 500 bytes; the caller gets the full text.
    const bool cut = text.size() > kLoggedJsonBytes;
    base::logf("[PingAllServers] Returning JSON ({} bytes): {}{}", text.size(),
               std::string_view(text).substr(0, kLoggedJsonBytes), cut ? "..." : "");
    base::logf("[PingAllServers] Ping completed successfully, returning {} servers", list.size());
    return text;
}

std::vector<ServerEntry> ServerList::measureAll() {
    // The pings work on a copy, so mu is free during the seconds they take and other calls can go
    // on.
    const std::vector<ServerEntry> measured = snapshot();
    base::logf("[PingAllServers] Found {} servers to ping", measured.size());
    if (measured.empty()) return {};

    // One task per entry on the executor, all at once, each on a strand of its own: each ends
    // within the connect limit, so the whole measurement takes about that long whatever the
    // list's size.
    const auto deadline = std::chrono::steady_clock::now() + kPingTimeout + kPingGrace;
    std::vector<std::future<PingResult>> pings;
    pings.reserve(measured.size());
    for (const auto& entry : measured)
        pings.push_back(base::spawnWithFuture(asio::make_strand(executor), pingEntry(entry.Name, pingTarget(entry))));
    // The futures are awaited in turn but share one deadline, so the waits do not add up: ten
    // servers that hang cost about 4 seconds together, not 40. Results keep the order of the
    // copied list, which the assignment by position relies on.
    std::vector<PingResult> results;
    results.reserve(pings.size());
    for (std::size_t i = 0; i < pings.size(); ++i)
        results.push_back(resultBy(pings[i], deadline, pingTarget(measured[i])));

    std::unique_lock lock(mu);
    // One time stamp serves the whole round, so the entries it updates share the same LastPing.
    const base::TimePoint now = std::chrono::system_clock::now();
    // By position: a sync in the meantime gets the results on whatever entries now hold them.
    for (std::size_t i = 0; i < results.size() && i < servers.size(); ++i) {
        // A failure overwrites an earlier latency with -1, so the latency and the availability
        // below always describe the same attempt.
        servers[i].Latency = results[i] ? *results[i] : -1;
        servers[i].IsAvailable = results[i].ok();
        servers[i].LastPing = now;
    }
    base::logf("[PingAllServers] ========== RESULTS ==========");
    for (std::size_t i = 0; i < servers.size(); ++i)
        base::logf("[PingAllServers] [{}] {} | Latency: {}ms | Available: {} | Address: {}", i, servers[i].Name,
                   servers[i].Latency, servers[i].IsAvailable, servers[i].Address);
    // A copy of the current list, made while the lock is still held. After a sync in the meantime
    // it can differ from the list that was pinged. The measurements are not written to the file
    // here.
    return servers;
}

base::Result<std::string> ServerList::GetBestServer() const {
    std::shared_lock lock(mu);
    if (servers.empty()) return base::errorf("no servers configured");
    constexpr std::int64_t kUnmeasurable = 99999;
    const ServerEntry* best = nullptr;
    for (const auto& entry : servers) {
        // Leaves out servers that failed or were never measured, whose latency is -1, and anything
        // at or above the ceiling.
        if (!entry.IsAvailable || entry.Latency <= 0 || entry.Latency >= kUnmeasurable) continue;
        // The strict comparison keeps the earlier of two equals: latencies of 40, 25 and 25 pick
        // the second entry.
        if (!best || entry.Latency < best->Latency) best = &entry;
    }
    // When no entry qualifies, the first one in the list is returned, so only an empty list is an
    // error.
    return base::marshalJson(toJson(best ? *best : servers.front()));
}

base::Status ServerList::AddServer(std::string_view name, std::string_view url) {
    // A host with an optional port, or the same behind http:// or https://: what a ping can dial.
    std::string_view authority = url;
    if (authority.starts_with("http://")) authority.remove_prefix(7);
    else if (authority.starts_with("https://")) authority.remove_prefix(8);
    if (authority.ends_with('/')) authority.remove_suffix(1);
    auto split = transport::SplitAuthority(authority);
    // The host must be present and free of path, query, user and space characters, so "host/x" and
    // "user@host" are refused. The port may be absent, but one that is given must parse.
    const bool addressable = split && !split->host.empty() &&
                             split->host.find_first_of(" /?#@") == std::string::npos &&
                             (split->port.empty() || transport::ParsePort(split->port));
    if (!addressable) return base::errorf("invalid server address: {}", base::quoted(url));
    std::unique_lock lock(mu);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ServerEntry entry;
    entry.ID = fmt::format("manual_{}", seconds);
    entry.Name = name;
    entry.URL = url;
    // The same text serves as URL and address; pingTarget then goes by the URL, so a port typed by
    // the user is the one dialed.
    entry.Address = url;
    servers.push_back(std::move(entry));
    return saveServers();
}

base::Status ServerList::RemoveServer(std::string_view id) {
    std::unique_lock lock(mu);
    // Every entry with this ID is removed. A count of zero means the ID is unknown, and the file
    // is then not rewritten.
    const auto removed = std::erase_if(servers, [&](const ServerEntry& entry) { return entry.ID == id; });
    if (removed == 0) return base::errorf("server not found");
    return saveServers();
}

base::Result<std::string> ServerList::GetServersList() const {
    std::shared_lock lock(mu);
    return base::marshalJson(listJson(servers));
}

base::Status ServerList::SetActiveServer(std::string_view id) {
    std::unique_lock lock(mu);
    bool found = false;
    for (auto& entry : servers) {
        // Assigning the comparison to each entry sets the new mark and clears the old one in the
        // same pass, so no entry with another ID stays active.
        entry.IsActive = entry.ID == id;
        found = found || entry.IsActive;
    }
    if (!found) return base::errorf("server not found");
    return saveServers();
}

// Returns a copy, so the caller can go through it without the lock while the list itself changes.
std::vector<ServerEntry> ServerList::snapshot() const {
    std::shared_lock lock(mu);
    return servers;
}

}  // namespace fernway::app
