/*
 * Turns filter text into routing rules in one pass, cutting off a line at a time and stripping its
 * markers.
 */
#include "client/routing/gfwlist.h"

#include <string>

#include "base/text.h"

namespace fernway::client {

std::vector<RoutingRule> parseGFWList(std::string_view text) {
    std::vector<RoutingRule> rules;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = base::trimSpace(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (line.empty() || line.starts_with('!') || line.starts_with('[')) continue;

        std::string action = "proxy";
        // The exception mark comes off before the anchor, so "@@||example.com" becomes a direct
        // rule for example.com.
        if (line.starts_with("@@")) {
            line.remove_prefix(2);
            action = "direct";
        }
        if (line.starts_with("||"))
            line.remove_prefix(2);
        else if (line.starts_with('|'))
            line.remove_prefix(1);
        else if (line.find('.') == std::string_view::npos)
            continue;
        if (line.empty()) continue;
        // The number counts rules kept so far, not lines: after a leading comment, the first
        // usable line is still "gfwlist-0".
        rules.push_back({"gfwlist-" + std::to_string(rules.size()), "domain", std::string(line), std::move(action), 50,
                         "GFWList rule"});
    }
    return rules;
}

}  // namespace fernway::client
