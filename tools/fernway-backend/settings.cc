/*
 * Moves the settings between their JSON file and the Settings structure. Loading reads the file up
 * to a size limit, parses it and passes it to decode, while saving runs encode and writes the
 * result. Most members are read leniently, with a wrong type counting as absent, but a bad account
 * or token lifetime fails the whole load. The member names in the readers, encode and toJson must
 * stay the same, or a saved value is lost at the next load.
 */
#include "settings.h"

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/json.h"
#include "platform/atomic_file.h"

namespace fernway::backend {
namespace {

using Json = nlohmann::json;

// A missing member and one of another type both give an empty text, so callers that need a value
// must test for empty.
std::string text(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; the text "true" or the number 1 gives false.
bool flag(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

std::vector<std::string> texts(const Json& object, const char* key) {
    std::vector<std::string> out;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return out;
    // Items of other types are skipped and the order is kept: ["a", 1, "b"] gives "a" and "b".
    for (const auto& item : *it)
        if (item.is_string()) out.push_back(item.get<std::string>());
    return out;
}

// Stricter than the readers above: only an absent member gives the fallback. A present 0, 1.5 or
// "60" is an error, so a mistyped lifetime doesn't silently turn into the default.
base::Result<std::chrono::seconds> seconds(const Json& object, const char* key, std::chrono::seconds fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    if (!it->is_number_integer() || it->get<long long>() <= 0) return base::errorf("{} must be a positive number", key);
    return std::chrono::seconds(it->get<long long>());
}

base::Result<Account> readAccount(const Json& item) {
    if (!item.is_object()) return base::errorf("an account is not an object");
    // The values are matched to the fields of Account by position, so this list must follow their
    // order of declaration.
    Account account{text(item, "username"), text(item, "password_hash"), text(item, "user_id"), flag(item, "banned"),
                    text(item, "subscription_warning")};
    // Without these three an account is refused, and decode then gives up on the whole file
    // instead of dropping one user unnoticed.
    if (account.username.empty() || account.passwordHash.empty() || account.userId.empty())
        return base::errorf("account {} needs username, password_hash and user_id", account.username);
    return account;
}

TunnelServer readServer(const Json& item) {
    // Also matched by position. Two text fields swapped here would still compile.
    TunnelServer s{text(item, "id"),          text(item, "name"),       text(item, "url"),
                   text(item, "location"),    text(item, "address"),    text(item, "public_key"),
                   text(item, "short_id"),    text(item, "server_name"), text(item, "fingerprint"),
                   flag(item, "rotate_sni"),  texts(item, "server_names"), text(item, "sni_rotate_interval")};
    // Set apart from the list so that a missing or empty status leaves the default of TunnelServer
    // in place.
    if (auto status = text(item, "status"); !status.empty()) s.status = std::move(status);
    return s;
}

base::Result<Settings> decode(const Json& root) {
    if (!root.is_object()) return base::errorf("not a JSON object");
    Settings settings;
    // A file without accounts, or with something other than an array there, loads with none.
    if (const auto accounts = root.find("accounts"); accounts != root.end() && accounts->is_array()) {
        for (const auto& item : *accounts) {
            auto account = readAccount(item);
            if (!account) return account.error();
            settings.accounts.push_back(std::move(*account));
        }
    }
    // Entries that aren't objects are skipped here, unlike accounts, where they are an error.
    if (const auto servers = root.find("servers"); servers != root.end() && servers->is_array())
        for (const auto& item : *servers)
            if (item.is_object()) settings.servers.push_back(readServer(item));
    settings.inviteCodes = texts(root, "invite_codes");
    settings.acceptedVersions = texts(root, "accepted_versions");
    // The fallback is the lifetime that a fresh Settings starts with, so the defaults are kept in
    // one place.
    auto access = seconds(root, "access_ttl_seconds", settings.accessTtl);
    if (!access) return access.error();
    auto refresh = seconds(root, "refresh_ttl_seconds", settings.refreshTtl);
    if (!refresh) return refresh.error();
    settings.accessTtl = *access;
    settings.refreshTtl = *refresh;
    return settings;
}

// Writes only the members known here. Others that someone added to the file by hand are dropped by
// decode and so disappear at the next save.
base::OrderedJson encode(const Settings& settings) {
    base::OrderedJson root;
    root["accounts"] = base::OrderedJson::array();
    for (const auto& a : settings.accounts) {
        base::OrderedJson account{{"username", a.username},
                                  {"password_hash", a.passwordHash},
                                  {"user_id", a.userId},
                                  {"banned", a.banned}};
        // Left out when empty, which text() reads back as the same empty value.
        if (!a.subscriptionWarning.empty()) account["subscription_warning"] = a.subscriptionWarning;
        root["accounts"].push_back(std::move(account));
    }
    root["invite_codes"] = settings.inviteCodes;
    root["servers"] = base::OrderedJson::array();
    for (const auto& s : settings.servers) root["servers"].push_back(toJson(s));
    root["accepted_versions"] = settings.acceptedVersions;
    // Stored as a plain count, which seconds() accepts only when it is above zero.
    root["access_ttl_seconds"] = settings.accessTtl.count();
    root["refresh_ttl_seconds"] = settings.refreshTtl.count();
    return root;
}

}  // namespace

// Writes every member even when it is empty, under the names that readServer looks for. encode
// uses it for the file, so a renamed member here changes the file format too.
base::OrderedJson toJson(const TunnelServer& s) {
    return {{"id", s.id},
            {"name", s.name},
            {"url", s.url},
            {"location", s.location},
            {"address", s.address},
            {"public_key", s.publicKey},
            {"short_id", s.shortId},
            {"server_name", s.serverName},
            {"fingerprint", s.fingerprint},
            {"rotate_sni", s.rotateSni},
            {"server_names", s.serverNames},
            {"sni_rotate_interval", s.sniRotateInterval},
            {"status", s.status}};
}

base::Result<Settings> loadSettings(const std::filesystem::path& file) {
    auto content = base::readFile(file.string(), kMaxSettingsSize);
    if (!content) return content.error();
    // With exceptions off, a syntax error gives a discarded value, which is tested before decode
    // sees it.
    const Json root = Json::parse(*content, nullptr, false);
    if (root.is_discarded()) return base::errorf("settings {}: invalid JSON", file.string());
    auto settings = decode(root);
    // The messages from decode don't name the file, so it is added here.
    if (!settings) return base::wrapf(settings.error(), "settings {}", file.string());
    return settings;
}

base::Status saveSettings(const std::filesystem::path& file, const Settings& settings) {
    // Mode 0600 limits the file to its owner, since it holds password hashes and invite codes. The
    // 2 indents the JSON for editing by hand.
    return platform::writeFileAtomically(file, base::marshalJson(encode(settings), 2) + "\n", 0600);
}

}  // namespace fernway::backend
