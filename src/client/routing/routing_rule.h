// One routing rule: the record the engine matches on, the rules file stores and the page edits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace fernway::client {

struct RoutingRule {
    std::string ID;
    std::string Type;    // "domain", "keyword", "ip" or "geoip"; any other type is kept but never matches
    std::string Match;   // domain or suffix, substring, or CIDR text
    std::string Action;  // "proxy", "direct", "block", or any text Resolve hands back unchanged
    int Priority = 0;
    std::string Description;

    friend bool operator==(const RoutingRule&, const RoutingRule&) = default;
};

// The JSON object with the keys id, type, match, action, priority and description, in that order.
base::OrderedJson routingRuleToJson(const RoutingRule& rule);

// A JSON array of rule objects; keys match without regard to case, unknown keys are ignored and
// the literal null reads as an empty list.
base::Result<std::vector<RoutingRule>> parseRoutingRules(std::string_view text);

// One rule object, as the page sends it.
base::Result<RoutingRule> parseRoutingRule(std::string_view text);

}  // namespace fernway::client
