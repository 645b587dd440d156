// The protocol switches of the settings. Z-Aduza takes effect at the next Connect. vOD is not in
// this version yet: a flag saved by an earlier version would otherwise make every connection fail
// with no way to clear it, so the page can switch it off, not on, and Connect refuses up front
// while it is on.
#include "app/app.h"
#include "app/settings_file.h"
#include "base/log.h"

namespace fernway::app {
namespace {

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

// The field takes the new value even when the save fails; the error says it will not survive a restart.
base::Status App::SetZAduzaEnabled(bool enabled) {
    std::unique_lock lock(mu);
    base::logf("[App] SetZAduzaEnabled called with: {}", enabled);
    zAduzaEnabled = enabled;
    return writeSettingsFlag(configDir / "settings.json", "x_proto_enabled", enabled);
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
    if (!vODEnabled) return {};
    auto refused = base::wrapf(notBuilt(kVOD), "cannot connect while {} is switched on in the settings", kVOD);
    base::logf("[Connect] ❌ {}", refused);
    addConnectionLog("error", refused.text(), "", 0, 0);
    return refused;
}

}  // namespace fernway::app
