/*
 * Turns lists of routing rules into JSON files and back. Reading maps an absent file to an empty
 * list and prefixes other failures with the file's own subject. Writing first runs the same read
 * as a test of what is on disk, then replaces the file in one step. No lock is taken here, so a
 * caller that reads, changes and writes must hold its own.
 */
#include "app/routing/rules_file.h"

#include <algorithm>

#include "app/settings/unreadable_copy.h"
#include "base/file.h"
#include "base/json.h"
#include "platform/atomic_file.h"

namespace fernway::app {
namespace {

// A GFWList import of tens of thousands of rules is the largest file there is.
constexpr std::size_t kMaxRulesFile = 16u << 20;

base::OrderedJson rulesJson(const std::vector<client::RoutingRule>& rules) {
    auto list = base::OrderedJson::array();
    for (const auto& rule : rules) list.push_back(client::routingRuleToJson(rule));
    return list;
}

}  // namespace

base::Result<std::vector<client::RoutingRule>> readRules(const RulesFile& file) {
    std::error_code missing;
    if (!std::filesystem::exists(file.path, missing)) return std::vector<client::RoutingRule>{};
    auto text = base::readFile(file.path.string(), kMaxRulesFile);
    if (!text) return base::wrapf(text.error(), "failed to read {}", file.what);
    auto rules = client::parseRoutingRules(*text);
    if (!rules) return base::wrapf(rules.error(), "failed to parse {}", file.what);
    return rules;
}

bool holdsNull(const RulesFile& file) {
    auto text = base::readFile(file.path.string(), kMaxRulesFile);
    // With exceptions off, broken text parses to a discarded value, which is not null, so it
    // answers false just as an unreadable file does.
    return text && base::OrderedJson::parse(*text, nullptr, /*allow_exceptions=*/false).is_null();
}

base::Status writeRules(const RulesFile& file, const std::vector<client::RoutingRule>& rules,
                        std::string_view emptyText) {
    // A missing file reads as no rules; without a copy an unreadable one stays as it is.
    if (!readRules(file))
        if (auto kept = keepUnreadableCopy(file.path, file.what); !kept)
            return base::wrapf(kept.error(), "failed to save {}", file.what);
    // The empty text is written as given, not serialized, so a file holding null stays distinct
    // from one holding [] for holdsNull.
    const std::string text = rules.empty() ? std::string(emptyText) : base::marshalJson(rulesJson(rules), 2);
    if (auto saved = platform::writeFileAtomically(file.path, text, 0600); !saved)
        return base::wrapf(saved.error(), "failed to save {}", file.what);
    return {};
}

std::string rulesText(const std::vector<client::RoutingRule>& rules) { return base::marshalJson(rulesJson(rules)); }

std::vector<client::RoutingRule> withoutLocalRules(std::vector<client::RoutingRule> rules) {
    // The match is on the start of the ID: "local-1" goes, "my-local-1" stays.
    std::erase_if(rules, [](const client::RoutingRule& rule) { return rule.ID.starts_with("local-"); });
    return rules;
}

}  // namespace fernway::app
