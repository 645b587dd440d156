// The per-user values that point applications at a proxy ("ProxyEnable", "ProxyServer",
// "ProxyOverride"), and the step that makes the desktop pick them up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace fernway::platform {

// An open set of values; closed when it goes away.
class ProxySettingsKey {
public:
    virtual ~ProxySettingsKey() = default;
    virtual base::Status setString(std::string_view name, std::string_view value) = 0;
    virtual base::Status setInteger(std::string_view name, std::uint32_t value) = 0;
    virtual base::Result<std::string> getString(std::string_view name) = 0;
    virtual base::Result<std::uint32_t> getInteger(std::string_view name) = 0;
    // Removing a value that is not there succeeds.
    virtual base::Status remove(std::string_view name) = 0;
};

class SystemProxySettings {
public:
    enum class Access { read, write };

    virtual ~SystemProxySettings() = default;
    virtual base::Result<std::unique_ptr<ProxySettingsKey>> open(Access access) = 0;
    // Tells the desktop that the values changed, so that applications use them from now on.
    virtual base::Status refresh() = 0;
    // Finishes what an earlier run's refresh began on the desktop and did not end (it was killed
    // in the middle): the user's own settings go back where ours still stand. True when there was
    // such a change. Settings that the values alone make up have nothing to finish.
    virtual base::Result<bool> recover() { return false; }
};

// The settings of the user running the program, for this platform.
std::shared_ptr<SystemProxySettings> systemProxySettings();

}  // namespace fernway::platform
