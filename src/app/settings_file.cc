#include "app/settings_file.h"

#include <algorithm>

#include "base/file.h"
#include "base/json.h"
#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

using Json = nlohmann::json;  // keys sorted by name, as the file keeps them

constexpr std::size_t kMaxSettingsSize = 1 << 20;
// Unknown members are written back, and writing recurses; a deeper file counts as undecodable.
constexpr int kMaxDepth = 256;

// The file's object, or an empty object when there is no usable one.
Json readSettings(const std::filesystem::path& file) {
    auto text = base::readFile(file.string(), kMaxSettingsSize);
    if (!text) return Json::object();
    int deepest = 0;
    const auto trackDepth = [&deepest](int depth, Json::parse_event_t, Json&) {
        deepest = std::max(deepest, depth);
        return true;
    };
    Json settings = Json::parse(*text, trackDepth, /*allow_exceptions=*/false);
    if (!settings.is_object() || deepest > kMaxDepth) return Json::object();
    return settings;
}

}  // namespace

std::optional<bool> readSettingsFlag(const std::filesystem::path& file, std::string_view member) {
    const Json settings = readSettings(file);
    const auto found = settings.find(member);
    if (found == settings.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

base::Status writeSettingsFlag(const std::filesystem::path& file, std::string_view member, bool value) {
    Json settings = readSettings(file);
    settings[std::string(member)] = value;
    // Encoding cannot fail here: the parser admits only valid UTF-8 and the rest is ours.
    const std::string text = base::marshalJson(base::OrderedJson(settings), 2);
    if (auto saved = platform::writeFileAtomically(file, text, 0644); !saved)
        return base::wrapf(saved.error(), "failed to save settings");
    return {};
}

}  // namespace fernway::app
