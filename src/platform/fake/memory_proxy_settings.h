// In-memory system proxy settings for tests: values in a map, failures on demand, refreshes counted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/system_proxy_settings.h"

namespace fernway::platform {

class MemoryProxySettings final : public SystemProxySettings {
public:
    using Value = std::variant<std::string, std::uint32_t>;

    base::Result<std::unique_ptr<ProxySettingsKey>> open(Access access) override;
    base::Status refresh() override;

    // A copy of the values as they stand.
    std::map<std::string, Value> values() const;
    void setValue(const std::string& name, Value value);
    // Makes open, the write of one named value, or refresh fail with this error until cleared.
    void failOpen(std::optional<base::Error> error);
    void failWrite(const std::string& name, std::optional<base::Error> error);
    void failRefresh(std::optional<base::Error> error);
    int refreshCount() const;
    // Which access the last open asked for.
    std::optional<Access> lastAccess() const;

private:
    class Key;
    // Shared with the keys, which may outlive the settings object.
    struct State {
        std::mutex mutex;  // guards everything below
        std::map<std::string, Value> values;
        std::optional<base::Error> openError;
        std::map<std::string, base::Error> writeErrors;
        std::optional<base::Error> refreshError;
        int refreshes = 0;
        std::optional<Access> lastAccess;
    };

    std::shared_ptr<State> state = std::make_shared<State>();
};

}  // namespace fernway::platform
