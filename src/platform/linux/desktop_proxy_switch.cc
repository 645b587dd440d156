#include "platform/linux/desktop_proxy_switch.h"

#include "base/json.h"

namespace fernway::platform {
namespace {

using Json = base::OrderedJson;

Json toJson(const DesktopValues& values) {
    Json object = Json::object();
    for (const auto& [key, value] : values) object[key] = value;
    return object;
}

std::optional<DesktopValues> valuesOf(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    DesktopValues values;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) return std::nullopt;
        values[key] = value.get<std::string>();
    }
    return values;
}

// The value of `key` in `values`, if it has one.
const std::string* find(const DesktopValues& values, std::string_view key) {
    const auto found = values.find(std::string(key));
    return found == values.end() ? nullptr : &found->second;
}

bool same(const std::string* a, const std::string* b) { return a && b && *a == *b; }

// Whether the desktop's value of `key` is one the switch left: ours, or (key by key) the user's
// recorded one that a switch back already wrote.
bool leftBySwitch(const DesktopSwitch& record, const DesktopValues& current, std::string_view key) {
    const std::string* now = find(current, key);
    return same(now, find(record.applied, key)) || same(now, find(record.before, key));
}

// A key holds ours when it has the value we wrote. The mode needs more: "manual" is also what a
// user's own proxy needs, so it is ours only while the http proxy it puts in force is one the
// switch left, not one the user set since.
bool holdsOurs(const DesktopSwitch& record, const DesktopValues& current, const std::string& key) {
    if (!same(find(current, key), find(record.applied, key))) return false;
    return key != kModeKey ||
           (leftBySwitch(record, current, kHttpHostKey) && leftBySwitch(record, current, kHttpPortKey));
}

}  // namespace

std::string switchText(const DesktopSwitch& record) {
    return base::marshalJson(Json{{"before", toJson(record.before)}, {"applied", toJson(record.applied)}});
}

base::Result<DesktopSwitch> parseSwitch(std::string_view text, const DesktopValues& legacyApplied) {
    const auto json = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto unreadable = base::errorf("the saved desktop proxy settings are unreadable");
    if (json.is_object() && json.contains("before")) {
        auto before = valuesOf(json["before"]);
        auto applied = json.contains("applied") ? valuesOf(json["applied"]) : std::nullopt;
        if (!before || !applied) return unreadable;
        return DesktopSwitch{std::move(*before), std::move(*applied)};
    }
    auto before = valuesOf(json);
    if (!before) return unreadable;
    return DesktopSwitch{std::move(*before), legacyApplied};
}

DesktopSwitch switchTo(const DesktopValues& ours, const DesktopValues& current,
                       const std::optional<DesktopSwitch>& earlier) {
    DesktopSwitch next{current, ours};
    if (earlier)
        for (auto& [key, value] : next.before)
            if (const std::string* recorded = find(earlier->before, key); recorded && holdsOurs(*earlier, current, key))
                value = *recorded;
    return next;
}

DesktopValues restoration(const DesktopSwitch& record, const DesktopValues& current) {
    DesktopValues back;
    for (const auto& [key, value] : record.before)
        if (holdsOurs(record, current, key) && *find(current, key) != value) back[key] = value;
    return back;
}

}  // namespace fernway::platform
