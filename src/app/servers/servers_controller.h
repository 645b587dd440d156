// The servers the user picks from: the back end's list fetched with the session's token and
// merged into the saved list, their measured reachability, the parameters of a connection to one
// of them, and the servers' remembered keys. The page asks and renders; it fetches nothing itself.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "app/account/account_controller.h"
#include "app/servers/server_identity.h"
#include "app/servers/server_list.h"

namespace fernway::app {

class ServersController {
public:
    ServersController(const std::filesystem::path& settingsDir, boost::asio::thread_pool& executor,
                      AccountController& account, std::shared_ptr<ServerIdentities> identities);
    // The saved list; a file that cannot be read is reported and leaves the list empty.
    base::Status load();

    ServerList& list() { return servers; }

    // The back end's list merged into the saved one. Never fails: when the back end cannot be
    // reached or refuses, the saved list comes back with "error" saying why, so the page can show
    // what it has. {"servers": [...], "fetched_at": time or null, "error"?: text, "signed_out"?: true};
    // each server also says how it is known to be itself ("trust": "authenticated by key",
    // "pinned", "trusted on first use", or "" before the first connection).
    nlohmann::json LoadServers();
    // Every server measured now; the same answer.
    nlohmann::json MeasureServers();
    // The list as it stands; the same answer.
    nlohmann::json GetServers() const;
    // What Connect takes for the server `id` as the back end describes it now, with the user's
    // tunnel identity from the user's configuration. `localSNI` is the page's own rotation switch:
    // null follows the server, false always wins.
    base::Result<nlohmann::json> GetConnectionParams(std::string id, std::optional<bool> localSNI);
    // After the user confirmed with the server's operator that its key changed.
    base::Status AcceptServerIdentity(const std::string& address);

    static std::span<const Operation<ServersController>> operations();

private:
    nlohmann::json answer(std::optional<std::string> error) const;
    std::string trustOf(const ServerEntry& entry) const;
    base::Result<std::string> userID();

    AccountController& account;
    ServerList servers;
    const std::shared_ptr<ServerIdentities> pins;
    mutable std::mutex mu;  // guards fetchedAt
    std::optional<base::TimePoint> fetchedAt;
};

}  // namespace fernway::app
