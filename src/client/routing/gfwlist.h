// GFWList in its plain-text (already decoded) form: Adblock Plus filter lines, of which only the
// host part of "||", "|" and "@@" lines and bare names with a dot become rules.
#pragma once

#include <string_view>
#include <vector>

#include "client/routing/routing_rule.h"

namespace fernway::client {

// Rules "gfwlist-0", "gfwlist-1", ... of type "domain" and priority 50, in line order: "proxy",
// or "direct" for an "@@" exception. Comments ("!"), section headers ("[") and lines without a
// dot that are not anchored by "|" are skipped; anything after the anchor is taken unchanged,
// so a URL with scheme and path stays one (never matching) domain text.
std::vector<RoutingRule> parseGFWList(std::string_view text);

}  // namespace fernway::client
