// The server list of the page's server picker: the back end's entries merged with what the user
// added, reachability measured in parallel, persisted as "servers.json".
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "base/time_text.h"
#include "base/error.h"
#include "base/json.h"
#include "app/connection/server_record.h"

namespace fernway::app {

// A server of the list: its record and what this machine measured of it.
struct ServerEntry : ServerRecord {
    std::string URL;  // as the back end gives it; also the measurement target when set
    // Milliseconds the last TCP connect took; -1 unreachable or never measured (back-end entries),
    // 0 never measured (hand-added entries).
    std::int64_t Latency = 0;
    std::optional<base::TimePoint> LastPing;  // nothing: never measured
    bool IsAvailable = false;
    bool IsActive = false;

    // What a sync matches old and new entries by: Address, or URL when Address is empty.
    std::string key() const { return Address.empty() ? URL : Address; }
};

// The entry's JSON object as "servers.json" and the list operations hold it, keys "id", "name",
// "url", "location", "address", "public_key", "short_id", "server_name", "fingerprint", "latency",
// "last_ping", "is_available", "is_active" in that order.
base::OrderedJson toJson(const ServerEntry& entry);
// Everything the page shows of an entry: the record's keys (server_record.h), "url" and the
// measurements ("last_ping" null when never measured).
nlohmann::json pageJson(const ServerEntry& entry);
// Reads what toJson writes; keys match without regard to case, unknown keys and nulls are passed over.
base::Result<ServerEntry> serverEntryFromJson(const nlohmann::json& object);

// What a measurement of the entry dials: its URL when set; otherwise port 8080 of the host of its
// Address (the panel's port, not the tunnel port), or the Address itself when it has no port.
std::string pingTarget(const ServerEntry& entry);

// The "host:port" that PingServer dials for `serverURL`: without a leading "http://" or
// "https://", and with port 8080 when it has no port.
std::string pingDialAddress(std::string_view serverURL);

// The list and its file. It has its own lock; measurements run without it.
class ServerList {
public:
    // `file` is "servers.json" in the settings directory; the measurements run on `executor`.
    ServerList(std::filesystem::path file, boost::asio::any_io_executor executor);

    // Reads the file; a missing file leaves the list empty and is no error.
    base::Status load();

    // Replaces the list by the back end's JSON array, keeping the measurements and the active
    // mark of entries whose key is unchanged. Bad JSON changes nothing; a failed save is only logged.
    base::Status SyncServersFromAPI(std::string_view serversJson);
    // The same for a list already read.
    base::Status sync(const nlohmann::json& list);
    // One reachability measurement, on the executor: the milliseconds (truncated) that a TCP
    // connect to `serverURL` took, within 3 seconds; fails with "TCP connection failed: ...".
    // Changes no entry. Waits for the result, so it must not be called from a thread of the executor.
    base::Result<std::int64_t> PingServer(std::string_view serverURL) const;
    // Measures every entry at once and returns the whole list as JSON. Not saved until the next change.
    // Waits for the results, so it must not be called from a thread of the executor.
    base::Result<std::string> PingAllServers();
    // The same measurement, and the list it left.
    std::vector<ServerEntry> measureAll();
    // The available entry with the smallest measured latency, else the first entry, as JSON.
    base::Result<std::string> GetBestServer() const;
    base::Status AddServer(std::string_view name, std::string_view url);
    base::Status RemoveServer(std::string_view id);
    base::Result<std::string> GetServersList() const;
    // Marks the entry with `id` active and every other inactive.
    base::Status SetActiveServer(std::string_view id);

    std::vector<ServerEntry> snapshot() const;

private:
    // Called with `mu` held. A file there that does not read as a list is first copied beside it
    // (keepUnreadableCopy); without a copy it is not replaced.
    base::Status saveServers() const;

    const std::filesystem::path file;
    const boost::asio::any_io_executor executor;
    mutable std::shared_mutex mu;  // guards servers
    std::vector<ServerEntry> servers;
};

}  // namespace fernway::app
