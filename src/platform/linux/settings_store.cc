/*
 * Keeps the proxy values as one JSON object in a file and caches nothing: a get parses the file
 * afresh, and a change reads it, edits the object and writes the whole back. Keys from one store
 * share its path and its mutex, so they see one another's writes and their changes take turns.
 * Reads take no lock and rely on the file being replaced atomically.
 */
#include "platform/linux/settings_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/file.h"
#include "base/json.h"
#include "platform/atomic_file.h"

namespace fernway::platform {
namespace {

using Json = base::OrderedJson;

constexpr std::size_t kMaxStoreSize = 64 * 1024;

// The file's object; missing, empty or not an object counts as a fresh profile.
base::Result<Json> readValues(const std::filesystem::path& path) {
    struct stat info {};
    // Only a file that does not exist is taken as fresh here; after any other stat failure the
    // read below is still tried.
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT) return Json{{"ProxyEnable", 0u}};
    auto text = base::readFile(path.string(), kMaxStoreSize);
    if (!text) return text.error();
    // With exceptions off, broken text gives a discarded value, which fails the object test below
    // and so counts as a fresh profile too.
    Json values = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (!values.is_object()) return Json{{"ProxyEnable", 0u}};
    return values;
}

}  // namespace

class SettingsStore::Key final : public ProxySettingsKey {
public:
    explicit Key(std::shared_ptr<File> shared) : file(std::move(shared)) {}

    base::Status setString(std::string_view name, std::string_view value) override { return set(name, Json(value)); }
    base::Status setInteger(std::string_view name, std::uint32_t value) override { return set(name, Json(value)); }
    base::Status remove(std::string_view name) override {
        // Erasing a name that is not there is no error, and the file is written all the same.
        return change([&](Json& values) { values.erase(std::string(name)); });
    }

    base::Result<std::string> getString(std::string_view name) override {
        auto value = get(name);
        if (!value) return value.error();
        if (!value->is_string()) return base::errorf("value {} is not a string", name);
        return value->get<std::string>();
    }
    base::Result<std::uint32_t> getInteger(std::string_view name) override {
        auto value = get(name);
        if (!value) return value.error();
        // The range is checked before the conversion, which would otherwise wrap: 4294967296 would
        // read as 0 and -1 as 4294967295.
        if (!value->is_number_integer() || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
            return base::errorf("value {} is not an integer", name);
        return value->get<std::uint32_t>();
    }

private:
    base::Result<Json> get(std::string_view name) {
        auto values = readValues(file->path);
        if (!values) return values.error();
        const auto found = values->find(std::string(name));
        if (found == values->end()) return base::errorf("value {} not found", name);
        return *found;
    }
    base::Status set(std::string_view name, Json value) {
        return change([&](Json& values) { values[std::string(name)] = std::move(value); });
    }
    template <typename Edit>
    base::Status change(Edit&& edit) {
        // Held from the read to the write. Two changes starting from the same old object would
        // each save only their own edit, and the later one would undo the earlier.
        std::lock_guard lock(file->writeMutex);
        auto values = readValues(file->path);
        // A file that exists but cannot be read stops the change, so its values are not
        // overwritten with a fresh profile's.
        if (!values) return values.error();
        edit(*values);
        // Private: it keeps a copy of the user's own proxy settings.
        return writeFileAtomically(file->path, base::marshalJson(*values, 2) + "\n", 0600);
    }

    std::shared_ptr<File> file;
};

base::Result<std::filesystem::path> SettingsStore::defaultPath() {
    std::filesystem::path base;
    // A relative XDG_CONFIG_HOME is ignored in favour of HOME: with "conf" and a HOME of /home/u
    // the result is /home/u/.config/fernway/proxy_settings.json.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return base::errorf("neither XDG_CONFIG_HOME nor HOME is set");
    }
    return base / "fernway" / "proxy_settings.json";
}

// Creates nothing on disk; a missing file appears with the first change made through a key.
base::Result<std::unique_ptr<ProxySettingsKey>> SettingsStore::open() {
    // Opening checks that the values can be read, as opening a registry key would.
    auto values = readValues(file->path);
    if (!values) return values.error();
    return std::unique_ptr<ProxySettingsKey>(std::make_unique<Key>(file));
}

}  // namespace fernway::platform
