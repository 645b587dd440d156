// The two files of routing rules the App keeps, "routing_rules.json" and
// "split_tunnel_rules.json": a JSON array of rule objects, or null for none.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "client/routing/routing_rule.h"

namespace fernway::app {

struct RulesFile {
    std::filesystem::path path;
    std::string what;  // "routing rules", "split tunnel rules": the subject of its error texts
};

inline RulesFile routingRulesFile(const std::filesystem::path& dir) {
    return {dir / "routing_rules.json", "routing rules"};
}
inline RulesFile splitTunnelRulesFile(const std::filesystem::path& dir) {
    return {dir / "split_tunnel_rules.json", "split tunnel rules"};
}

// A missing file is an empty list; otherwise "failed to read <what>" or "failed to parse <what>".
base::Result<std::vector<client::RoutingRule>> readRules(const RulesFile& file);

// Whether the file holds the JSON literal null, which the page is shown as it is.
bool holdsNull(const RulesFile& file);

// Writes the rules atomically with two-space indentation and permissions 0600 (they name the sites
// the user visits), `emptyText` when there are none. A file there that cannot be read back as rules
// is first copied beside it (keepUnreadableCopy), so a user's hand edit with a typo is never lost
// to the rewrite; when no copy can be made the file is not replaced.
base::Status writeRules(const RulesFile& file, const std::vector<client::RoutingRule>& rules,
                        std::string_view emptyText = "null");

// The rules as one compact JSON array, the form the page reads.
std::string rulesText(const std::vector<client::RoutingRule>& rules);

// The rules that are saved and shown: all but the built-in "local-" ones.
std::vector<client::RoutingRule> withoutLocalRules(std::vector<client::RoutingRule> rules);

}  // namespace fernway::app
