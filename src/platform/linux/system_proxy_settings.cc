#include "platform/linux/system_proxy_settings.h"

#include "platform/linux/gnome_proxy.h"
#include "platform/linux/session_bus.h"

namespace fernway::platform {
namespace {

// A store whose path cannot even be worked out fails every open with the reason.
class UnavailableSettings final : public SystemProxySettings {
public:
    explicit UnavailableSettings(base::Error error) : error(std::move(error)) {}
    base::Result<std::unique_ptr<ProxySettingsKey>> open(Access) override { return error; }
    base::Status refresh() override { return error; }

private:
    base::Error error;
};

}  // namespace

// A file of the user's own has no per-open access rights: reading and writing keys are alike.
base::Result<std::unique_ptr<ProxySettingsKey>> LinuxSystemProxySettings::open(Access) { return store.open(); }

base::Status LinuxSystemProxySettings::refresh() {
    if (!sessionBusReachable() || !GnomeProxy::available()) return {};
    auto key = store.open();
    if (!key) return key.error();
    ProxyValues values;
    auto enable = (*key)->getInteger("ProxyEnable");
    if (!enable) return enable.error();
    values.enabled = *enable == 1;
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
