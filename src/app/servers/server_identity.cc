/*
 * Keeps a JSON object on disk that maps a server address to what is known of its identity. Nothing
 * is cached: a query reads the file under the lock, and a change goes through update, which reads,
 * edits and rewrites it in one locked step. An entry holds a pinned key or a proof flag; a
 * differing key can be noted beside it, and accept turns that note into the pin. A file that
 * cannot be parsed is an error, not an empty record, so it does not pass for a first connection.
 */
#include "app/servers/server_identity.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/connection/connection_params.h"
#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr const char* kPinned = "pinned";
constexpr const char* kPresented = "presented";
constexpr const char* kReality = "reality";

// Every store on the file (the session's, the probe's, the page's) changes it under this lock.
std::mutex fileMutex;

base::Error unreadable(const std::filesystem::path& file, std::string_view cause) {
    return base::errorf(
        "the remembered server identities in {} cannot be read ({}); connections stay refused until the file "
        "is repaired or removed",
        file.string(), cause);
}

// The file's object; an empty one when there is no file yet.
base::Result<Json> readPins(const std::filesystem::path& file) {
    std::error_code missing;
    if (!std::filesystem::exists(file, missing)) return Json::object();
    auto text = base::readFile(file.string(), kMaxFileSize);
    if (!text) return unreadable(file, text.error().text());
    Json pins = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    // With exceptions off a syntax error yields a discarded value, so broken text fails this check
    // just as valid JSON of another kind does, such as [] or null.
    if (!pins.is_object()) return unreadable(file, "not a JSON object");
    return pins;
}

base::Status writePins(const std::filesystem::path& file, const Json& pins) {
    const std::string text = base::marshalJson(base::OrderedJson(pins), 2);
    if (auto saved = platform::writeFileAtomically(file, text, 0600); !saved)
        return base::wrapf(saved.error(), "failed to save the server identities");
    return {};
}

// Reads, changes and writes the file back as one step.
template <class Change>
base::Status update(const std::filesystem::path& file, Change change) {
    // The lock spans the read and the write; otherwise two changes at once would each write back
    // their own copy and the later would drop the earlier. The mutex is not recursive, so the
    // callback must not call back into ServerIdentities.
    std::lock_guard lock(fileMutex);
    auto pins = readPins(file);
    // Returning here, before any write, leaves an unreadable file as it is for repair.
    if (!pins) return pins.error();
    change(*pins);
    return writePins(file, *pins);
}

}  // namespace

base::Result<std::optional<reality::Pin>> ServerIdentities::pinned(const std::string& address) {
    std::lock_guard lock(fileMutex);
    auto pins = readPins(file);
    if (!pins) return pins.error();
    const auto entry = pins->find(address);
    if (entry == pins->end()) return std::optional<reality::Pin>();
    // A server remembered for its proof has no key of its own to be held to.
    if (entry->is_object() && !entry->contains(kPinned) && entry->value(kReality, false) == true)
        return std::optional<reality::Pin>();
    // A missing or mistyped key becomes a non-text value and so an error below. An entry that
    // exists but makes no sense must not look like an address never seen.
    const Json text = entry->is_object() ? entry->value(kPinned, Json()) : Json();
    auto pin = text.is_string() ? config::ParseKeyPin(text.get<std::string>()) : base::errorf("no key");
    if (!pin) return unreadable(file, fmt::format("the key of {}: {}", address, pin.error().text()));
    return std::optional(*pin);
}

base::Status ServerIdentities::remember(const std::string& address, const reality::Pin& key) {
    // The entry is replaced whole, so an earlier proof flag or noted key goes with it.
    return update(file, [&](Json& pins) { pins[address] = Json{{kPinned, config::FormatKeyPin(key)}}; });
}

void ServerIdentities::presented(const std::string& address, const reality::Pin& key) {
    auto kept = update(file, [&](Json& pins) {
        // Only an entry that is already there gets the note; a key from an unknown address is not
        // recorded.
        if (const auto entry = pins.find(address); entry != pins.end() && entry->is_object())
            (*entry)[kPresented] = config::FormatKeyPin(key);
    });
    if (!kept) base::logf("[Reality] ⚠️  Could not keep the new key of {}: {}", address, kept.error());
}

base::Result<bool> ServerIdentities::provedKey(const std::string& address) {
    std::lock_guard lock(fileMutex);
    auto pins = readPins(file);
    if (!pins) return pins.error();
    const auto entry = pins->find(address);
    // No entry or no flag simply means not proved. A flag that is not a boolean is an error, so a
    // damaged one is not read as false.
    if (entry == pins->end() || !entry->is_object() || !entry->contains(kReality)) return false;
    const Json& proved = (*entry)[kReality];
    if (!proved.is_boolean()) return unreadable(file, fmt::format("whether {} proved its key", address));
    return proved.get<bool>();
}

base::Status ServerIdentities::rememberProvedKey(const std::string& address) {
    // This drops any pinned key, after which pinned finds the flag alone and reports no key.
    return update(file, [&](Json& pins) { pins[address] = Json{{kReality, true}}; });
}

base::Status ServerIdentities::accept(const std::string& address) {
    return update(file, [&](Json& pins) {
        const auto entry = pins.find(address);
        // An unknown address has nothing to accept and counts as success.
        if (entry == pins.end()) return;
        if (!entry->is_object() || !entry->contains(kPresented)) {
            pins.erase(entry);
            return;
        }
        (*entry)[kPinned] = (*entry)[kPresented];
        entry->erase(kPresented);
        // Only the pinned key remains: {"pinned": A, "presented": B} becomes {"pinned": B}. A flag
        // left behind would keep provedKey answering true.
        entry->erase(kReality);
    });
}

}  // namespace fernway::app
