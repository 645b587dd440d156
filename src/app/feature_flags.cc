// The protocol switches of the settings: Z-Aduza openings and the vOD full tunnel. Both take effect
// at the next Connect; a running tunnel is left as it is.
#include "app/app.h"
#include "app/settings_file.h"
#include "base/log.h"

namespace fernway::app {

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
    std::unique_lock lock(mu);
    base::logf("[App] SetVODEnabled called with: {}", enabled);
    vODEnabled = enabled;
    return writeSettingsFlag(configDir / "settings.json", "vod_enabled", enabled);
}

bool App::GetVODEnabled() const {
    std::shared_lock lock(mu);
    base::logf("[App] GetVODEnabled called, returning: {}", vODEnabled);
    return vODEnabled;
}

}  // namespace fernway::app
