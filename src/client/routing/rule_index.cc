#include "client/routing/rule_index.h"


namespace fernway::client {

RuleIndex::RuleIndex(const std::vector<RoutingRule>& rules) {
    for (const RoutingRule& rule : rules) {
        if (rule.Type == "domain") {
            trie.insert(rule.Match, rule.Action, rule.Priority);
            // Kept as written: a rule spelled with capitals still matches through the trie.
            if (!rule.Match.starts_with('.')) exactDomains.insert_or_assign(rule.Match, rule.Action);
        } else if (rule.Type == "keyword") {
            addKeyword(rule.Match, rule.Action);
        } else if (rule.Type == "ip" || rule.Type == "geoip") {
            if (auto net = IpNetwork::parse(rule.Match)) ipRanges.push_back({*net, rule.Action, rule.Priority});
        }
    }
    orderIpRangesByPriority();
}

void RuleIndex::addKeyword(const std::string& keyword, const std::string& outbound) {
    const auto [position, added] = keywordPositions.try_emplace(keyword, keywords.size());
    if (added)
        keywords.emplace_back(keyword, outbound);
    else
        keywords[position->second].second = outbound;
}

// Of overlapping ranges at equal priority the first in the list wins, so the order must be
// exactly that of this exchange scheme, which is not a stable sort: for each position, every
// later entry of strictly higher priority is swapped into it. It runs on a compact array of
// priorities and moves the ranges once at the end.
void RuleIndex::orderIpRangesByPriority() {
    const std::size_t n = ipRanges.size();
    std::vector<std::pair<int, std::size_t>> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = {ipRanges[i].Priority, i};
    for (std::size_t i = 0; i + 1 < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (order[i].first < order[j].first) std::swap(order[i], order[j]);
    std::vector<IPRule> sorted;
    sorted.reserve(n);
    for (const auto& entry : order) sorted.push_back(std::move(ipRanges[entry.second]));
    ipRanges = std::move(sorted);
}

std::string_view RuleIndex::match(std::string_view domain, const std::optional<base::IPBytes>& ip) const {
    if (!domain.empty()) {
        if (const auto exact = exactDomains.find(domain); exact != exactDomains.end()) return exact->second;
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
