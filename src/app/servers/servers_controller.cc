/*
 * Answers the page about servers by combining a ServerList, the remembered keys in pins and
 * requests made through the account. The list operations of the controller itself end in answer(),
 * which copies the list, adds a trust word to each entry and reports a failure as text in the same
 * object. GetConnectionParams first runs LoadServers, then picks the entry from the resulting list
 * and asks the back end for the user's ID. The list has its own lock, so mu covers only fetchedAt,
 * which is set after a successful merge.
 */
#include "app/servers/servers_controller.h"

#include <array>

#include "app/connection/connection_params.h"
#include "base/log.h"

namespace fernway::app {
namespace {

using json = nlohmann::json;

constexpr const char* kIncompleteServer =
    "Конфигурация сервера ускорения неполная. Проверьте, что сервер правильно настроен в админ-панели.";
constexpr const char* kDefaultServerName = "www.google.com";
constexpr const char* kDefaultFingerprint = "chrome";

// The back end's words for a token it no longer accepts.
bool rejectsToken(const backend_client::HttpResponse& response) {
    // Both tests must hold before the sign-in is dropped: status 401 and one of two exact
    // messages. A 401 with other text, or with a body that is not a JSON object, leaves the token
    // alone and ends as an ordinary refusal in LoadServers.
    if (response.status != 401) return false;
    const auto body = json::parse(response.body, nullptr, false);
    if (!body.is_object()) return false;
    const auto message = body.value("message", "");
    return message == "invalid token" || message == "token expired";
}

using Rows = RowsOf<ServersController>;

constexpr std::array kOperations = {
    Rows::bind<&ServersController::LoadServers>("LoadServers"),
    Rows::bind<&ServersController::MeasureServers>("MeasureServers"),
    Rows::bind<&ServersController::GetServers>("GetServers"),
    Rows::bind<&ServersController::GetConnectionParams>("GetConnectionParams"),
    Rows::bind<&ServersController::AcceptServerIdentity>("AcceptServerIdentity"),
    Rows::bind<&ServerList::SyncServersFromAPI, &ServersController::list>("SyncServersFromAPI"),
    Rows::bind<&ServerList::PingServer, &ServersController::list>("PingServer"),
    Rows::bind<&ServerList::PingAllServers, &ServersController::list>("PingAllServers"),
    Rows::bind<&ServerList::GetBestServer, &ServersController::list>("GetBestServer"),
    Rows::bind<&ServerList::AddServer, &ServersController::list>("AddServer"),
    Rows::bind<&ServerList::RemoveServer, &ServersController::list>("RemoveServer"),
    Rows::bind<&ServerList::GetServersList, &ServersController::list>("GetServersList"),
    Rows::bind<&ServerList::SetActiveServer, &ServersController::list>("SetActiveServer"),
};

}  // namespace

std::span<const Operation<ServersController>> ServersController::operations() { return kOperations; }

ServersController::ServersController(const std::filesystem::path& settingsDir, boost::asio::thread_pool& executor,
                                     AccountController& session, std::shared_ptr<ServerIdentities> identities)
    : account(session), servers(settingsDir / "servers.json", executor.get_executor()), pins(std::move(identities)) {}

base::Status ServersController::load() { return servers.load(); }

// How this machine knows the server is the one it claims to be, as the server card says it.
std::string ServersController::trustOf(const ServerEntry& entry) const {
    // The checks run from the strongest evidence to the weakest, so an entry with both a proved
    // key and a pinned one reads as authenticated by key. A lookup that fails counts as no
    // evidence and falls through to the next check. The address is repaired first because
    // AcceptServerIdentity also hands pins the repaired form.
    const std::string address = repairDoublePort(entry.Address);
    if (address.empty()) return {};
    if (auto proved = pins->provedKey(address); proved && *proved) return "authenticated by key";
    if (!entry.PinnedPublicKey.empty()) return "pinned";
    if (auto remembered = pins->pinned(address); remembered && *remembered) return "trusted on first use";
    return {};
}

json ServersController::answer(std::optional<std::string> error) const {
    json list = json::array();
    // The loop works on a copy, so the list's lock is not held while pins is asked.
    for (const auto& entry : servers.snapshot()) {
        auto view = pageJson(entry);
        view["trust"] = trustOf(entry);
        list.push_back(std::move(view));
    }
    json out = {{"servers", std::move(list)}, {"fetched_at", nullptr}};
    {
        std::lock_guard lock(mu);
        if (fetchedAt) out["fetched_at"] = base::formatLocalTime(*fetchedAt, /*fraction=*/false);
    }
    if (error) out["error"] = *error;
    return out;
}

json ServersController::LoadServers() {
    auto response = account.sessionRequest("GET", "/api/client/servers");
    if (!response) {
        base::logf("[Servers] Loading the server list failed: {}", response.error());
        return answer(response.error().text());
    }
    if (rejectsToken(*response)) {
        account.dropRejectedToken();
        auto out = answer("the back end no longer accepts this sign-in");
        out["signed_out"] = true;
        return out;
    }
    const auto body = json::parse(response->body, nullptr, false);
    // The order of the tests matters: value() throws on anything but an object, and [] on a const
    // object needs a key that exists, which contains() has just shown.
    const bool listed = response->status == 200 && body.is_object() && body.value("success", false) &&
                        body.contains("servers") && body["servers"].is_array();
    if (!listed) return answer(fmt::format("the back end answered HTTP {} without a server list", response->status));
    json entries = json::array();
    for (const auto& item : body["servers"])
        if (item.is_object()) entries.push_back(item);
    // A failed merge returns before fetchedAt is set, so the page keeps seeing the time of the
    // last list that was merged.
    if (auto synced = servers.sync(entries); !synced) return answer(synced.error().text());
    {
        std::lock_guard lock(mu);
        fetchedAt = std::chrono::system_clock::now();
    }
    return answer(std::nullopt);
}

// The measured list is dropped because answer() takes its own snapshot and adds the trust words;
// fetched_at stays as it was. measureAll waits for its results, so this must not run on a thread
// of the pool.
json ServersController::MeasureServers() {
    (void)servers.measureAll();
    return answer(std::nullopt);
}

json ServersController::GetServers() const { return answer(std::nullopt); }

base::Result<std::string> ServersController::userID() {
    if (account.token().empty()) return base::errorf("Требуется авторизация");
    auto response = account.sessionRequest("GET", "/api/client/config");
    if (!response) return base::errorf("Не удалось загрузить конфигурацию пользователя");
    if (response->status != 200) return base::errorf("Не удалось загрузить конфигурацию: {}", response->status);
    const auto body = json::parse(response->body, nullptr, false);
    if (body.is_object() && body.value("success", false) && body.contains("user_id") && body["user_id"].is_string() &&
        !body["user_id"].get<std::string>().empty())
        return body["user_id"].get<std::string>();
    return base::errorf("Не удалось получить user_id из конфигурации сервера ускорения");
}

base::Result<json> ServersController::GetConnectionParams(std::string id, std::optional<bool> localSNI) {
    // The list is fetched again so that the connection uses the server's current settings.
    (void)LoadServers();
    std::optional<ServerEntry> found;
    // The match is moved out of a temporary copy, so the saved list is untouched; if two entries
    // share an ID, the last one wins.
    for (auto& entry : servers.snapshot())
        if (entry.ID == id) found = std::move(entry);
    if (!found) return base::errorf("Выберите сервер ускорения");
    // Checked before userID() so that an incomplete entry costs no further request.
    if (found->Address.empty() || found->PublicKey.empty() || found->ShortID.empty())
        return base::errorf("{}", kIncompleteServer);
    auto user = userID();
    if (!user) return user.error();

    ServerRecord record = *found;
    // An empty optional compares unequal to false, so null with a rotating server gives true,
    // while true with a server that does not rotate still gives false. The change is made on a
    // copy of the record, so the saved entry keeps its own setting.
    record.RotateSNI = localSNI != false && found->RotateSNI;
    if (!record.RotateSNI) {
        record.ServerNames.clear();
        record.SNIRotateInterval.clear();
    }
    if (record.ServerName.empty()) record.ServerName = kDefaultServerName;
    if (record.Fingerprint.empty()) record.Fingerprint = kDefaultFingerprint;
    json params = {{"address", record.Address},
                   {"user_id", *user},
                   {"server_name", record.ServerName},
                   {"server_names", record.ServerNames},
                   {"public_key", record.PublicKey},
                   {"short_id", record.ShortID},
                   {"fingerprint", record.Fingerprint},
                   {"rotate_sni", record.RotateSNI},
                   {"sni_rotate_interval", record.SNIRotateInterval},
                   {"pinned_public_key", record.PinnedPublicKey}};
    return params;
}

base::Status ServersController::AcceptServerIdentity(const std::string& address) {
    // The same repair Connect makes, so the page may pass the address as the server entry has it.
    const std::string repaired = repairDoublePort(address);
    if (repaired.empty()) return base::errorf("no server address given");
    if (auto accepted = pins->accept(repaired); !accepted) return accepted;
    base::logf("[App] The user accepted a new identity for {}", repaired);
    return {};
}

}  // namespace fernway::app
