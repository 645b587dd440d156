/*
 * Turns the stored proxy settings into GVariant text and moves such text in and out of the
 * desktop's settings, running the gsettings tool once per key. valuesFor only computes a map,
 * while the other methods of GnomeProxy run the tool; kWrittenKeys gives reading its keys and
 * writing its order. Values are compared as plain text, so whatever is built here has to be
 * spelled as gsettings prints it. The first failed command ends a sequence, and keys written
 * before it stay written.
 */
#include "platform/linux/gnome_proxy.h"

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "base/text.h"
#include "platform/command.h"
#include "transport/host_port.h"

namespace fernway::platform {
namespace {

constexpr auto kCommandTimeout = std::chrono::seconds(10);
constexpr std::size_t kMaxOverrideEntries = 512;
// Bounds both uses of a host: a longer proxy host is refused, a longer override entry is skipped.
constexpr std::size_t kMaxHostLength = 253;
constexpr const char* kSchema = "org.gnome.system.proxy";

// Every key that switching writes, as schema and key; the mode last, so that applications switch
// over only once the values it points at are in place.
constexpr std::pair<const char*, const char*> kWrittenKeys[] = {
    {"org.gnome.system.proxy.http", "host"},  {"org.gnome.system.proxy.http", "port"},
    {"org.gnome.system.proxy.https", "host"}, {"org.gnome.system.proxy.https", "port"},
    {"org.gnome.system.proxy", "ignore-hosts"}, {"org.gnome.system.proxy", "mode"},
};
// What apply reads back: the mode shows whether the service took the writes at all, the http
// proxy whether it took ours.
constexpr std::pair<const char*, const char*> kReadBackKeys[] = {{"org.gnome.system.proxy", "mode"},
                                                                 {"org.gnome.system.proxy.http", "host"},
                                                                 {"org.gnome.system.proxy.http", "port"}};

struct Endpoint {
    std::string host;
    int port = 0;
};

// Calls visit(entry) for each non-empty, trimmed entry of a ";"-separated list.
template <typename Visit>
void forEachEntry(std::string_view list, Visit&& visit) {
    while (!list.empty()) {
        const std::size_t end = list.find(';');
        if (const auto entry = base::trimSpace(list.substr(0, end)); !entry.empty()) visit(entry);
        // On the last entry end + 1 would wrap to 0 and remove nothing, so without this break the
        // loop would never finish.
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
}

// "host:port" or "[v6]:port".
std::optional<Endpoint> parseEndpoint(std::string_view text) {
    auto split = transport::SplitHostPort(text);
    if (!split || split->host.empty() || split->host.size() > kMaxHostLength) return std::nullopt;
    auto port = transport::ParsePort(split->port);
    // Port 0 is refused like text that does not parse.
    if (!port || *port == 0) return std::nullopt;
    return Endpoint{std::move(split->host), *port};
}

// The proxy of one scheme from "http=a:1;https=b:2", or from a bare "a:1" that serves every scheme.
std::optional<Endpoint> endpointFor(std::string_view server, std::string_view scheme) {
    std::optional<Endpoint> found;
    // Each matching entry overwrites the one before, so the last match decides: "http=a:1;b:2"
    // gives b:2 for http, and for https too.
    forEachEntry(server, [&](std::string_view entry) {
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos || entry.substr(0, equals) == scheme)
            found = parseEndpoint(equals == std::string_view::npos ? entry : entry.substr(equals + 1));
    });
    return found;
}

// "10.*" → "10.0.0.0/8", "172.16.*" → "172.16.0.0/16"; nothing for other shapes.
std::optional<std::string> cidrFromWildcard(std::string_view entry) {
    if (!entry.ends_with(".*")) return std::nullopt;
    std::string_view octets = entry.substr(0, entry.size() - 2);
    std::string network;
    int count = 0;
    // Stops after three octets, so a fourth one is still in `octets` afterwards and the check
    // below refuses it: "1.2.3.4.*" gives nothing.
    while (!octets.empty() && count < 3) {
        const std::size_t dot = octets.find('.');
        const std::string_view octet = octets.substr(0, dot);
        int value = -1;
        const auto [end, error] = std::from_chars(octet.data(), octet.data() + octet.size(), value);
        // from_chars stops at the first character that is not a digit without reporting an error,
        // so it is the comparison with the octet's end that refuses "10a".
        if (octet.empty() || octet.size() > 3 || error != std::errc() || end != octet.data() + octet.size() || value > 255)
            return std::nullopt;
        network += std::to_string(value) + ".";
        ++count;
        if (dot == std::string_view::npos) octets = {};
        else octets.remove_prefix(dot + 1);
    }
    if (!octets.empty() || count == 0) return std::nullopt;
    for (int i = count; i < 4; ++i) network += "0.";
    network.back() = '/';
    return network + std::to_string(count * 8);
}

// Quotes and backslashes are escaped so that the text cannot end its own literal early: it's
// becomes 'it\'s'.
std::string gvariantString(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Callers pass at least a subcommand, a schema and a key, because the error message reads
// arguments 1 to 3 once "gsettings" stands in front.
base::Result<std::string> gsettings(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "gsettings");
    auto run = runCommand(arguments, kCommandTimeout);
    if (!run) return run.error();
    if (run->exitCode != 0)
        return base::errorf("gsettings {} {} {} failed: {}", arguments[1], arguments[2], arguments[3], base::trimSpace(run->err));
    // The tool ends its output with a newline, which would make every comparison with a wanted
    // value fail.
    return std::string(base::trimSpace(run->out));
}

base::Status set(const std::string& schema, const std::string& key, const std::string& value) {
    auto done = gsettings({"set", schema, key, value});
    return done ? base::Status() : base::Status(done.error());
}

// Reads the key back and compares it with the GVariant text gsettings prints for `want`.
base::Status expect(const std::string& schema, const std::string& key, const std::string& want) {
    auto got = gsettings({"get", schema, key});
    if (!got) return got.error();
    if (*got != want)
        return base::errorf("{} {} reads back as {} instead of {}: the desktop's settings service did not take the change",
                            schema, key, *got, want);
    return {};
}

// Has to give the same spelling as kModeKey, kHttpHostKey and kHttpPortKey, which look up entries
// in the same maps.
std::string keyName(std::string_view schema, std::string_view key) { return fmt::format("{} {}", schema, key); }

// The keys of `values` in the order of kWrittenKeys; keys it lacks are left as they are.
base::Status write(const DesktopValues& values) {
    for (const auto& [schema, key] : kWrittenKeys)
        if (const auto value = values.find(keyName(schema, key)); value != values.end())
            if (auto done = set(schema, key, value->second); !done) return done;
    return {};
}

}  // namespace

std::string gvariantStringList(const std::vector<std::string>& items) {
    // A bare [] does not tell its element type, so the empty list carries the annotation for an
    // array of strings.
    if (items.empty()) return "@as []";
    std::string out = "[";
    for (const auto& item : items) out += (out.size() > 1 ? ", " : "") + gvariantString(item);
    return out + "]";
}

std::vector<std::string> ignoreHostsFromOverride(std::string_view override) {
    std::vector<std::string> hosts;
    forEachEntry(override, [&](std::string_view entry) {
        // The limit counts entries kept, not entries seen: skipped ones do not use it up, and
        // whatever follows the last one kept is dropped silently.
        if (hosts.size() >= kMaxOverrideEntries || entry.size() > kMaxHostLength || entry == "<local>") return;
        hosts.push_back(cidrFromWildcard(entry).value_or(std::string(entry)));
    });
    return hosts;
}

base::Status GnomeProxy::available() {
    // Asking whether the key is writable changes nothing and exits with an error when the schema
    // is unknown. Only the exit code counts; the printed answer is not looked at.
    auto run = runCommand({"gsettings", "writable", kSchema, "mode"}, kCommandTimeout);
    if (!run) return base::wrapf(run.error(), "gsettings cannot be run");
    if (run->exitCode != 0) return base::errorf("the {} schema is not installed", kSchema);
    return {};
}

base::Result<DesktopValues> GnomeProxy::read() {
    DesktopValues values;
    for (const auto& [schema, key] : kWrittenKeys) {
        auto value = gsettings({"get", schema, key});
        // One unreadable key fails the whole read, so a caller never takes a partial map for the
        // user's complete settings.
        if (!value) return value.error();
        values[keyName(schema, key)] = std::move(*value);
    }
    return values;
}

base::Result<DesktopValues> GnomeProxy::valuesFor(const ProxyValues& values) {
    const auto http = endpointFor(values.server, "http");
    const auto https = endpointFor(values.server, "https");
    if (!http) return base::errorf("no HTTP proxy in {}", gvariantString(values.server));
    DesktopValues ours;
    for (const auto& [scheme, endpoint] : {std::pair{"http", http}, std::pair{"https", https}}) {
        // Only https can be absent here. Its keys then stay out of the map, so write leaves the
        // desktop's https proxy as it is: "http=a:1" yields four entries, a bare "a:1" all six.
        if (!endpoint) continue;
        ours[keyName(std::string(kSchema) + "." + scheme, "host")] = gvariantString(endpoint->host);
        // The port is an integer key, so its text has no quotes, unlike the host's.
        ours[keyName(std::string(kSchema) + "." + scheme, "port")] = std::to_string(endpoint->port);
    }
    ours[keyName(kSchema, "ignore-hosts")] = gvariantStringList(ignoreHostsFromOverride(values.override));
    ours[keyName(kSchema, "mode")] = "'manual'";
    return ours;
}

// Nothing is rolled back on failure, neither after a write that stops half-way nor after a
// mismatch on reading back, so the earlier values must have been read before this call.
base::Status GnomeProxy::apply(const DesktopValues& ours) {
    if (auto done = write(ours); !done) return done;
    for (const auto& [schema, key] : kReadBackKeys)
        if (const auto want = ours.find(keyName(schema, key)); want != ours.end())
            if (auto done = expect(schema, key, want->second); !done) return done;
    return {};
}

// An empty map writes nothing and succeeds. Without the mode among the values, success rests on
// the exit codes of the writes alone.
base::Status GnomeProxy::restore(const DesktopValues& values) {
    if (auto done = write(values); !done) return done;
    const auto mode = values.find(std::string(kModeKey));
    return mode == values.end() ? base::Status() : expect(kSchema, "mode", mode->second);
}

}  // namespace fernway::platform
