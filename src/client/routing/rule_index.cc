/*
 * Sorts rules by type into lookup structures and picks the outbound for a destination from them. A
 * match consults exact domains, the trie, keywords and IP ranges in that fixed order, so a hit in
 * an earlier structure wins whatever the priorities are. IP ranges are scanned for the first fit,
 * so they have to be put in order again after each batch of additions.
 */
#include "client/routing/rule_index.h"

#include "client/routing/priority_order.h"

namespace fernway::client {

RuleIndex::RuleIndex(const std::vector<RoutingRule>& rules) {
    for (const RoutingRule& rule : rules) {
        if (rule.Type == "domain") {
            // The exact entry is kept as written: a rule spelled with capitals still matches
            // through the trie.
            addDomain(rule.Match, rule.Action, rule.Priority);
        } else if (rule.Type == "keyword") {
            addKeyword(rule.Match, rule.Action);
        } else if (rule.Type == "ip" || rule.Type == "geoip") {
            if (auto net = IpNetwork::parse(rule.Match)) ipRanges.push_back({*net, rule.Action, rule.Priority});
        }
    }
    orderIpRangesByPriority();
}

// A repeated keyword takes the newer outbound but keeps its place: adding a with proxy, b with
// direct, then a with block leaves a first, now with block.
void RuleIndex::addKeyword(const std::string& keyword, const std::string& outbound) {
    const auto [position, added] = keywordPositions.try_emplace(keyword, keywords.size());
    if (added)
        keywords.emplace_back(keyword, outbound);
    else
        keywords[position->second].second = outbound;
}

void RuleIndex::orderIpRangesByPriority() {
    orderByPriority(ipRanges, [](const IPRule& range) { return range.Priority; });
}

void RuleIndex::addDomain(std::string_view domain, const std::string& outbound, int priority) {
    trie.insert(domain, outbound, priority);
    // The latest outbound replaces an earlier one for the same text; priority plays no part in
    // this table.
    if (!domain.starts_with('.')) exactDomains.insert_or_assign(std::string(domain), outbound);
}

void RuleIndex::addIpRanges(const std::vector<IpNetwork>& networks, const std::string& outbound, int priority) {
    for (const IpNetwork& net : networks) ipRanges.push_back({net, outbound, priority});
    orderIpRangesByPriority();
}

// For an exact, keyword or IP hit the returned view points into this index's own strings, so it
// must not be kept across a change to the index.
std::string_view RuleIndex::match(std::string_view domain, const std::optional<base::IPBytes>& ip) const {
    if (!domain.empty()) {
        if (const auto exact = exactDomains.find(domain); exact != exactDomains.end()) return exact->second;
        // An empty view counts as no match here, and the search goes on to the keywords.
        if (const std::string_view suffix = trie.match(domain); !suffix.empty()) return suffix;
        for (const auto& [keyword, outbound] : keywords)
            if (domain.find(keyword) != std::string_view::npos) return outbound;
    }
    if (ip) {
        for (const IPRule& range : ipRanges)
            if (range.Net.contains(*ip)) return range.Outbound;
    }
    return "proxy";
}

}  // namespace fernway::client
