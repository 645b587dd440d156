#include "platform/linux/system_proxy_settings.h"

#include "platform/linux/gnome_proxy.h"
#include "platform/linux/session_bus.h"

namespace fernway::platform {
namespace {

// The record of the desktop's switch to our proxy (desktop_proxy_switch.h): the user's settings
// as they were before we first pointed them at the bridge, and what we wrote.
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
    // Switching off what was never switched on leaves the desktop as the user has it.
    if (*enable != 1 && !(*key)->getString(kDesktopBefore)) return {};
    if (auto reachable = desktopReachable(); !reachable) return reachable;
    if (*enable != 1) return putBack(**key);

    auto ours = GnomeProxy::valuesFor(storedProxy(**key));
    if (!ours) return ours.error();
    auto current = GnomeProxy::read();
    if (!current) return current.error();
    // A record that no longer reads cannot say which values are the user's: the current ones are.
    std::optional<DesktopSwitch> earlier;
    if (auto record = switchRecord(**key)) earlier = std::move(*record);
    const DesktopSwitch next = switchTo(*ours, *current, earlier);
    // Kept before the first change and until the user's values are back, so that a crash at any
    // point between still finds them at the next start.
    if (auto kept = (*key)->setString(kDesktopBefore, switchText(next)); !kept) return kept;
    return GnomeProxy::apply(*ours);
}

base::Result<bool> LinuxSystemProxySettings::recover() {
    auto key = store.open();
    if (!key) return key.error();
    if (!(*key)->getString(kDesktopBefore)) return false;
    if (auto reachable = desktopReachable(); !reachable) return reachable.error();
    if (auto back = putBack(**key); !back) return back.error();
    return true;
}

base::Status LinuxSystemProxySettings::desktopReachable() {
    if (!sessionBusReachable()) return base::errorf("no desktop proxy settings: no session bus");
    if (auto available = GnomeProxy::available(); !available)
        return base::wrapf(available.error(), "no desktop proxy settings");
    return {};
}

ProxyValues LinuxSystemProxySettings::storedProxy(ProxySettingsKey& key) {
    ProxyValues values;
    // Values never written read as empty, as they would on a profile that never had a proxy.
    if (auto server = key.getString("ProxyServer")) values.server = std::move(*server);
    if (auto override = key.getString("ProxyOverride")) values.override = std::move(*override);
    return values;
}

base::Result<DesktopSwitch> LinuxSystemProxySettings::switchRecord(ProxySettingsKey& key) {
    auto text = key.getString(kDesktopBefore);
    if (!text) return text.error();
    // A record from before the values written were kept with it: they were the stored proxy's.
    auto legacyApplied = GnomeProxy::valuesFor(storedProxy(key));
    return parseSwitch(*text, legacyApplied ? *legacyApplied : DesktopValues{});
}

// Idempotent: the keys already back no longer hold ours, so a second run after a crash in the
// middle of this one writes only the rest.
base::Status LinuxSystemProxySettings::putBack(ProxySettingsKey& key) {
    auto record = switchRecord(key);
    if (!record) return record.error();
    auto current = GnomeProxy::read();
    if (!current) return current.error();
    if (auto restored = GnomeProxy::restore(restoration(*record, *current)); !restored) return restored;
    return key.remove(kDesktopBefore);
}

std::shared_ptr<SystemProxySettings> systemProxySettings() {
    auto path = SettingsStore::defaultPath();
    if (!path) return std::make_shared<UnavailableSettings>(path.error());
    return std::make_shared<LinuxSystemProxySettings>(*path);
}

}  // namespace fernway::platform
