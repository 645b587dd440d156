/*
 * Keeps proxy values in a map behind one mutex and plays back errors that a test has set
 * beforehand. The settings object and each key it opens hold the same State through a shared_ptr,
 * so a write through a key shows at once in values() and in other keys. A key keeps the access it
 * was opened with and checks it on every change. Each method takes the lock itself and the mutex
 * is not recursive, so none of them may call another while holding it.
 */
#include "platform/fake/memory_proxy_settings.h"

namespace fernway::platform {

class MemoryProxySettings::Key final : public ProxySettingsKey {
public:
    Key(std::shared_ptr<State> shared, Access granted) : state(std::move(shared)), access(granted) {}

    base::Status setString(std::string_view name, std::string_view value) override { return set(name, std::string(value)); }
    base::Status setInteger(std::string_view name, std::uint32_t value) override { return set(name, value); }
    base::Result<std::string> getString(std::string_view name) override { return get<std::string>(name, "a string"); }
    base::Result<std::uint32_t> getInteger(std::string_view name) override { return get<std::uint32_t>(name, "an integer"); }
    // Removing a name that is not there succeeds too; the access is checked first either way.
    base::Status remove(std::string_view name) override {
        std::lock_guard lock(state->mutex);
        if (access != Access::write) return base::errorf("access denied");
        state->values.erase(std::string(name));
        return {};
    }

private:
    // A read-only key reports denied access even when an error is set for the name. On either
    // failure the stored value stays as it was.
    base::Status set(std::string_view name, Value value) {
        std::lock_guard lock(state->mutex);
        if (access != Access::write) return base::errorf("access denied");
        if (const auto error = state->writeErrors.find(std::string(name)); error != state->writeErrors.end()) return error->second;
        state->values[std::string(name)] = std::move(value);
        return {};
    }
    template <typename T>
    base::Result<T> get(std::string_view name, std::string_view kind) {
        std::lock_guard lock(state->mutex);
        const auto found = state->values.find(std::string(name));
        if (found == state->values.end()) return base::errorf("value {} not found", name);
        // Checked first because std::get would throw on the other type: after setInteger("n", 1),
        // getString("n") returns the error "value n is not a string".
        if (!std::holds_alternative<T>(found->second)) return base::errorf("value {} is not {}", name, kind);
        return std::get<T>(found->second);
    }

    std::shared_ptr<State> state;
    Access access;
};

base::Result<std::unique_ptr<ProxySettingsKey>> MemoryProxySettings::open(Access access) {
    std::lock_guard lock(state->mutex);
    // Recorded before the error is looked at, so an open that fails still shows in lastAccess.
    state->lastAccess = access;
    if (state->openError) return *state->openError;
    return std::unique_ptr<ProxySettingsKey>(std::make_unique<Key>(state, access));
}

base::Status MemoryProxySettings::refresh() {
    std::lock_guard lock(state->mutex);
    // Counts failed refreshes as well.
    ++state->refreshes;
    if (state->refreshError) return *state->refreshError;
    return {};
}

std::map<std::string, MemoryProxySettings::Value> MemoryProxySettings::values() const {
    std::lock_guard lock(state->mutex);
    return state->values;
}

// Goes straight to the map, past the access check and the errors set by failWrite.
void MemoryProxySettings::setValue(const std::string& name, Value value) {
    std::lock_guard lock(state->mutex);
    state->values[name] = std::move(value);
}

void MemoryProxySettings::failOpen(std::optional<base::Error> error) {
    std::lock_guard lock(state->mutex);
    state->openError = std::move(error);
}

void MemoryProxySettings::failWrite(const std::string& name, std::optional<base::Error> error) {
    std::lock_guard lock(state->mutex);
    if (error)
        state->writeErrors.insert_or_assign(name, *error);
    else
        state->writeErrors.erase(name);
}

void MemoryProxySettings::failRefresh(std::optional<base::Error> error) {
    std::lock_guard lock(state->mutex);
    state->refreshError = std::move(error);
}

int MemoryProxySettings::refreshCount() const {
    std::lock_guard lock(state->mutex);
    return state->refreshes;
}

std::optional<MemoryProxySettings::Access> MemoryProxySettings::lastAccess() const {
    std::lock_guard lock(state->mutex);
    return state->lastAccess;
}

}  // namespace fernway::platform
