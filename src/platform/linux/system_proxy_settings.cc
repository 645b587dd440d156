#include "platform/linux/system_proxy_settings.h"

#include "platform/linux/gnome_proxy.h"
#include "platform/linux/session_bus.h"

namespace fernway::platform {
namespace {

// The desktop's proxy settings as they were before we first pointed them at the bridge.
constexpr std::string_view kDesktopBefore = "DesktopProxyBefore";

// A store whose path cannot even be worked out fails every open with the reason.
class UnavailableSettings final : public SystemProxySettings {
public:
    explicit UnavailableSettings(base::Error reason) : error(std::move(reason)) {}
    base::Result<std::unique_ptr<ProxySettingsKey>> open(Access) override { return error; }
    base::Status refresh() override { return error; }

private:
    base::Error error;
};

}  // namespace

// A file of the user's own has no per-open access rights: reading and writing keys are alike.
base::Result<std::unique_ptr<ProxySettingsKey>> LinuxSystemProxySettings::open(Access) { return store.open(); }

base::Status LinuxSystemProxySettings::refresh() {
    auto key = store.open();
    if (!key) return key.error();
    auto enable = (*key)->getInteger("ProxyEnable");
    if (!enable) return enable.error();
    auto saved = (*key)->getString(kDesktopBefore);
    // Switching off what was never switched on leaves the desktop as the user has it.
    if (*enable != 1 && !saved) return {};
    if (!sessionBusReachable()) return base::errorf("no desktop proxy settings: no session bus");
    if (auto available = GnomeProxy::available(); !available)
        return base::wrapf(available.error(), "no desktop proxy settings");
    if (*enable != 1) {
        if (auto restored = GnomeProxy::restore(*saved); !restored) return restored;
        return (*key)->remove(kDesktopBefore);
    }
    // Saved before the first change and kept until the restore, so that a crash in between
    // still finds the user's own values at the next start.
    if (!saved) {
        auto before = GnomeProxy::snapshot();
        if (!before) return before.error();
        if (auto kept = (*key)->setString(kDesktopBefore, *before); !kept) return kept;
    }
    ProxyValues values;
    // Values never written read as empty, as they would on a profile that never had a proxy.
    if (auto server = (*key)->getString("ProxyServer")) values.server = std::move(*server);
    if (auto override = (*key)->getString("ProxyOverride")) values.override = std::move(*override);
    return GnomeProxy::apply(values);
}

std::shared_ptr<SystemProxySettings> systemProxySettings() {
    auto path = SettingsStore::defaultPath();
    if (!path) return std::make_shared<UnavailableSettings>(path.error());
    return std::make_shared<LinuxSystemProxySettings>(*path);
}

}  // namespace fernway::platform
