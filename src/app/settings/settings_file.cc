#include "app/settings/settings_file.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "app/settings/unreadable_copy.h"
#include "base/file.h"
#include "base/json.h"
#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

using Json = nlohmann::json;  // keys sorted by name, as the file keeps them

constexpr std::size_t kMaxSettingsSize = 1 << 20;
// Unknown members are written back, and writing recurses; a deeper file counts as undecodable.
constexpr int kMaxDepth = 256;

// The file's object, an empty object when there is no file, nothing when the file is not a usable one.
std::optional<Json> readSettings(const std::filesystem::path& file) {
    auto text = base::readFile(file.string(), kMaxSettingsSize);
    if (!text) {
        std::error_code failed;
        const bool missing = !std::filesystem::exists(file, failed) && !failed;
        return missing ? std::optional<Json>(Json::object()) : std::nullopt;
    }
    int deepest = 0;
    const auto trackDepth = [&deepest](int depth, Json::parse_event_t, Json&) {
        deepest = std::max(deepest, depth);
        return true;
    };
    Json settings = Json::parse(*text, trackDepth, /*allow_exceptions=*/false);
    if (!settings.is_object() || deepest > kMaxDepth) return std::nullopt;
    return settings;
}

Json readMember(const std::filesystem::path& file, std::string_view member) {
    std::optional<Json> settings = readSettings(file);
    if (!settings) return Json();
    const auto found = settings->find(member);
    return found == settings->end() ? Json() : std::move(*found);
}

base::Status writeMember(const std::filesystem::path& file, std::string_view member, Json value) {
    // Each member has its own owner, and two owners saving at once would each write back the
    // object they read, losing the other's change: one save at a time.
    static std::mutex saves;
    std::lock_guard lock(saves);
    std::optional<Json> settings = readSettings(file);
    if (!settings) {
        if (auto kept = keepUnreadableCopy(file, "settings"); !kept)
            return base::wrapf(kept.error(), "failed to save settings");
        settings = Json::object();
    }
    (*settings)[std::string(member)] = std::move(value);
    // Encoding cannot fail here: the parser admits only valid UTF-8 and the rest is ours.
    const std::string text = base::marshalJson(base::OrderedJson(*settings), 2);
    if (auto saved = platform::writeFileAtomically(file, text, 0644); !saved)
        return base::wrapf(saved.error(), "failed to save settings");
    return {};
}

}  // namespace

std::optional<bool> readSettingsFlag(const std::filesystem::path& file, std::string_view member) {
    const Json value = readMember(file, member);
    if (!value.is_boolean()) return std::nullopt;
    return value.get<bool>();
}

std::optional<std::uint16_t> readSettingsPort(const std::filesystem::path& file, std::string_view member) {
    const Json value = readMember(file, member);
    if (!value.is_number_integer()) return std::nullopt;
    const auto port = value.get<std::int64_t>();
    if (port < 1 || port > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(port);
}

base::Status writeSettingsFlag(const std::filesystem::path& file, std::string_view member, bool value) {
    return writeMember(file, member, value);
}

base::Status writeSettingsPort(const std::filesystem::path& file, std::string_view member, std::uint16_t port) {
    return writeMember(file, member, port);
}

}  // namespace fernway::app
