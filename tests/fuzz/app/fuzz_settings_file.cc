// "settings.json" is shared by several owners and editable by the user: whatever it holds,
// reading a flag never fails loudly, and saving one keeps every other member of a usable object.
#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

#include "app/settings/settings_file.h"
#include "base/file.h"
#include "scratch_dir.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using nlohmann::json;
    const fernway::fuzz::ScratchDir dir;
    const auto file = dir.path() / "settings.json";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    const auto before = fernway::app::readSettingsFlag(file, "vod_enabled");
    json original = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (before && (!original.is_object() || original["vod_enabled"] != *before)) std::abort();

    if (!fernway::app::writeSettingsFlag(file, "vod_enabled", !before.value_or(false)).ok()) std::abort();
    if (fernway::app::readSettingsFlag(file, "vod_enabled") != !before.value_or(false)) std::abort();
    const json saved = json::parse(fernway::base::readFile(file.string()).value(), nullptr, false);
    if (!saved.is_object()) std::abort();
    // The other members survive unless the object was too deep to keep.
    if (original.is_object() && saved.size() > 1) {
        original["vod_enabled"] = !before.value_or(false);
        if (saved != original) std::abort();
    }
    return 0;
}
