// The switches of features this version does not have yet (Z-Aduza, vOD). A flag saved by an
// earlier version would otherwise make every connection fail with no way to clear it, so the page
// can switch them off, not on, and Connect refuses up front while one is on.
#include "app/app.h"
#include "app/settings_file.h"
#include "base/log.h"

namespace fernway::app {
namespace {

constexpr std::string_view kZAduza = "Z-Aduza";
constexpr std::string_view kVOD = "vOD";

base::Error notBuilt(std::string_view feature) {
    return base::errorf("{} is not available in this version yet", feature);
}

}  // namespace

// Switching off keeps the field off even when the save fails; switching on changes nothing.
base::Status App::setUnbuiltFeature(bool& flag, std::string_view member, std::string_view feature, bool enabled) {
    std::unique_lock lock(mu);
    if (enabled) return notBuilt(feature);
    flag = false;
    return writeSettingsFlag(configDir / "settings.json", member, false);
}

base::Status App::SetZAduzaEnabled(bool enabled) {
    base::logf("[App] SetZAduzaEnabled called with: {}", enabled);
    return setUnbuiltFeature(zAduzaEnabled, "x_proto_enabled", kZAduza, enabled);
}

bool App::GetZAduzaEnabled() const {
    std::shared_lock lock(mu);
    base::logf("[App] GetZAduzaEnabled called, returning: {}", zAduzaEnabled);
    return zAduzaEnabled;
}

base::Status App::SetVODEnabled(bool enabled) {
    base::logf("[App] SetVODEnabled called with: {}", enabled);
    return setUnbuiltFeature(vODEnabled, "vod_enabled", kVOD, enabled);
}

bool App::GetVODEnabled() const {
    std::shared_lock lock(mu);
    base::logf("[App] GetVODEnabled called, returning: {}", vODEnabled);
    return vODEnabled;
}

base::Status App::refuseUnbuiltFeaturesLocked() {
    for (const auto& [on, feature] : {std::pair{zAduzaEnabled, kZAduza}, std::pair{vODEnabled, kVOD}}) {
        if (!on) continue;
        auto refused = base::wrapf(notBuilt(feature), "cannot connect while {} is switched on in the settings", feature);
        base::logf("[Connect] ❌ {}", refused);
        addConnectionLog("error", refused.text(), "", 0, 0);
        return refused;
    }
    return {};
}

}  // namespace fernway::app
