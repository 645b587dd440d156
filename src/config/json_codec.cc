// The configuration as JSON, keyed by field names; keys are matched without regard to case
// when read, and the last of several matching keys wins.
#include <optional>

#include "base/json.h"
#include "base/text.h"
#include "config/client_config.h"
#include "config/config_fields.h"

namespace fernway::config {
namespace {

using Json = nlohmann::json;

// 1048576 bytes, tested before parsing so that an oversized text never builds a tree.
constexpr std::size_t kMaxTextSize = 1 << 20;

// Visitor for fields::visit that turns each field into a member. Of the two names a field carries
// it uses the second; the first is the YAML one. It keeps only a reference, so the target object
// must outlive it.
class Writer {
public:
    explicit Writer(base::OrderedJson& into) : object(into) {}

    template <typename T>
    void field(std::string_view, std::string_view key, const T& value) {
        object[std::string(key)] = value;
    }
    template <typename Section>
    void section(std::string_view, std::string_view key, const Section& record) {
        // Starts as an object, not as null, so a section without fields would still be written as
        // {}.
        base::OrderedJson nested = base::OrderedJson::object();
        Writer writer(nested);
        fields::visit(record, writer);
        object[std::string(key)] = std::move(nested);
    }

private:
    base::OrderedJson& object;
};

// Signed, unsigned and floating numbers are separate types in the library and share the default.
std::string_view kindOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::string: return "string";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        default: return "number";
    }
}

// The reading visitor, which overwrites a field only when its key is present, so defaults survive.
// Nested readers share one error slot by reference: once it is set, find returns nothing and the
// rest of the visit has no effect.
class Reader {
public:
    Reader(const Json& from, std::string at, std::optional<base::Error>& firstError)
        : object(from), path(std::move(at)), error(firstError) {}

    void field(std::string_view, std::string_view key, std::string& value) {
        if (const Json* v = find(key)) {
            if (v->is_string()) value = v->get<std::string>();
            else fail(*v, key, "string");
        }
    }
    void field(std::string_view, std::string_view key, bool& value) {
        if (const Json* v = find(key)) {
            if (v->is_boolean()) value = v->get<bool>();
            else fail(*v, key, "bool");
        }
    }
    void field(std::string_view, std::string_view key, std::int64_t& value) {
        if (const Json* v = find(key)) {
            // The library stores non-negative integers as unsigned, and get would wrap those above
            // INT64_MAX: 9223372036854775808 is refused here instead. A number with a fraction
            // part, even 1.0, is not an integer either.
            if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > INT64_MAX))
                value = v->get<std::int64_t>();
            else fail(*v, key, "int64");
        }
    }
    void field(std::string_view, std::string_view key, std::vector<std::string>& values) {
        const Json* v = find(key);
        if (!v) return;
        if (!v->is_array()) return fail(*v, key, "[]string");
        // Collected aside so that a wrong item leaves the field untouched; a good array replaces
        // the old list, and an empty one clears it.
        std::vector<std::string> read;
        for (const auto& item : *v) {
            if (!item.is_string()) return fail(item, key, "string");
            read.push_back(item.get<std::string>());
        }
        values = std::move(read);
    }
    template <typename Section>
    void section(std::string_view, std::string_view key, Section& record) {
        const Json* v = find(key);
        if (!v) return;
        if (!v->is_object()) return fail(*v, key, "object");
        // The path grows with each level, so key "b" inside section "a" is reported as "a.b".
        Reader nested(*v, path + std::string(key) + ".", error);
        fields::visit(record, nested);
    }

private:
    // The last member whose key equals `key` without regard to case; null counts as absent.
    const Json* find(std::string_view key) const {
        // This test is what stops reading after the first error.
        if (error) return nullptr;
        const std::string wanted = base::toLower(key);
        const Json* found = nullptr;
        for (const auto& [name, value] : object.items())
            if (base::toLower(name) == wanted) found = &value;
        return found && !found->is_null() ? found : nullptr;
    }
    // The value may be a list item rather than the field itself: for [1] the message names a
    // number and the type string.
    void fail(const Json& value, std::string_view key, std::string_view type) {
        if (!error)
            error = base::errorf("json: cannot unmarshal {} into field {}{} of type {}", kindOf(value), path, key, type);
    }

    const Json& object;
    std::string path;
    std::optional<base::Error>& error;
};

}  // namespace

std::string MarshalJSON(const ClientConfig& config) {
    base::OrderedJson root = base::OrderedJson::object();
    Writer writer(root);
    fields::visit(config, writer);
    return base::marshalJson(root, 2);
}

base::Result<ClientConfig> ParseJSON(std::string_view text) {
    if (text.size() > kMaxTextSize) return base::errorf("json: configuration larger than {} bytes", kMaxTextSize);
    Json root;
    try {
        // Only parsing is guarded against exceptions; the visit below runs outside the try, which
        // is why Reader checks a value's type before calling get.
        root = Json::parse(text);
    } catch (const Json::exception& e) {
        return base::errorf("json: {}", e.what());
    }
    // Starts from the defaults, so a text needs to name only what differs; the text "null" yields
    // them unchanged.
    ClientConfig config;
    if (root.is_null()) return config;
    if (!root.is_object()) return base::errorf("json: cannot unmarshal {} into a configuration", kindOf(root));
    std::optional<base::Error> error;
    Reader reader(root, "", error);
    fields::visit(config, reader);
    // Read once after the whole visit; a partly filled configuration is dropped with it.
    if (error) return *error;
    return config;
}

}  // namespace fernway::config
