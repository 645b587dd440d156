/*
 * Converts JSON text to routing rules and rules back to JSON, keeping no state between calls.
 * Incoming text passes a size check and a parse that reports failure as a value; each object is
 * then read key by key into a default rule. A wrong JSON type becomes an error result, and in a
 * list that error also carries the rule's position. The wording of a type, match or action is not
 * judged here, so an unknown type is stored like a known one.
 */
#include "client/routing/routing_rule.h"

#include <limits>
#include <optional>

#include "base/text.h"

namespace fernway::client {
namespace {

// Ordered, so that of two keys differing only in case the later one in the text wins.
using Json = base::OrderedJson;

// Rules files hold thousands of rules at most (a GFWList import is the largest source).
constexpr std::size_t kMaxRulesText = 16u << 20;

// The library keeps signed, unsigned and floating-point numbers as separate kinds; the default
// folds them into one word for error messages.
std::string_view kindOf(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "bool";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "array";
        case Json::value_t::object: return "object";
        case Json::value_t::binary: return "binary";
        case Json::value_t::discarded: return "discarded";
        default: return "number";
    }
}

base::Result<Json> parseJson(std::string_view text) {
    // Checked before parsing, so oversized text never gets built into a tree. Text of exactly 16
    // << 20 = 16777216 bytes still passes.
    if (text.size() > kMaxRulesText) return base::errorf("rules text larger than {} bytes", kMaxRulesText);
    // With exceptions off, a syntax error yields a discarded value, which has to be tested before
    // the result is used.
    Json root = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (root.is_discarded()) return base::errorf("invalid JSON");
    return root;
}

// Fills a rule from one object; the last member whose key matches without regard to case wins,
// and null leaves a field as it is.
base::Result<RoutingRule> ruleFromJson(const Json& object) {
    if (!object.is_object()) return base::errorf("cannot unmarshal {} into a routing rule", kindOf(object));
    RoutingRule rule;
    for (const auto& [name, value] : object.items()) {
        // Skipping null before the key is looked at means that {"id": "a", "ID": null} still ends
        // with the ID "a".
        if (value.is_null()) continue;
        const std::string key = base::toLower(name);
        std::string* text = key == "id"          ? &rule.ID
                            : key == "type"        ? &rule.Type
                            : key == "match"       ? &rule.Match
                            : key == "action"      ? &rule.Action
                            : key == "description" ? &rule.Description
                                                   : nullptr;
        if (text) {
            if (!value.is_string()) return base::errorf("cannot unmarshal {} into rule field {} of type string", kindOf(value), key);
            *text = value.get<std::string>();
        } else if (key == "priority") {
            const bool fits = (value.is_number_integer() && value.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                               value.get<std::int64_t>() <= std::numeric_limits<int>::max()) ||
                              (value.is_number_unsigned() && value.get<std::uint64_t>() <= std::numeric_limits<int>::max());
            // A number written with a fraction or exponent is refused even when whole: 5.0 is held
            // as floating point, which neither branch accepts.
            if (!fits) return base::errorf("cannot unmarshal {} into rule field priority of type int", value.dump());
            rule.Priority = value.get<int>();
        }
    }
    return rule;
}

}  // namespace

base::OrderedJson routingRuleToJson(const RoutingRule& rule) {
    // Each inner pair begins with a string, which is what makes the library build an object from
    // this list and not an array of arrays.
    return base::OrderedJson{{"id", rule.ID},         {"type", rule.Type},         {"match", rule.Match},
                             {"action", rule.Action}, {"priority", rule.Priority}, {"description", rule.Description}};
}

base::Result<std::vector<RoutingRule>> parseRoutingRules(std::string_view text) {
    auto root = parseJson(text);
    if (!root) return root.error();
    std::vector<RoutingRule> rules;
    if (root->is_null()) return rules;
    if (!root->is_array()) return base::errorf("cannot unmarshal {} into a list of routing rules", kindOf(*root));
    rules.reserve(root->size());
    for (const Json& item : *root) {
        // A null element becomes a default rule and is not dropped, so positions in the result
        // equal positions in the text.
        if (item.is_null()) {
            rules.emplace_back();
            continue;
        }
        auto rule = ruleFromJson(item);
        // Each earlier item added exactly one rule, so the size is the zero-based position of the
        // failing one: a bad third element is reported as rule 2. The rules read before it are
        // discarded.
        if (!rule) return base::wrapf(rule.error(), "rule {}", rules.size());
        rules.push_back(std::move(*rule));
    }
    return rules;
}

base::Result<RoutingRule> parseRoutingRule(std::string_view text) {
    auto root = parseJson(text);
    if (!root) return root.error();
    if (root->is_null()) return RoutingRule{};
    return ruleFromJson(*root);
}

}  // namespace fernway::client
