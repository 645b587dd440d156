// The matching structures built from a rule list: a domain trie for suffixes, dictionaries of
// exact domains and of keywords, and the IP ranges in priority order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/routing/domain_trie.h"
#include "client/routing/ip_network.h"
#include "client/routing/routing_rule.h"

namespace fernway::client {

struct IPRule {
    IpNetwork Net;
    std::string Outbound;
    int Priority;
};

class RuleIndex {
public:
    RuleIndex() = default;
    // Rules of an unknown type, and "ip"/"geoip" rules whose CIDR does not parse, are skipped.
    explicit RuleIndex(const std::vector<RoutingRule>& rules);

    // The outbound for a lower-case domain (may be empty) and an optional IP: the exact domain,
    // then the trie, then the first keyword the domain contains; failing those, the first IP range
    // holding the IP; failing everything, "proxy".
    std::string_view match(std::string_view domain, const std::optional<base::IPBytes>& ip) const;

    // Entries loaded beside the rules (geosite and geoip lists), which last until the next rebuild.
    // A domain not beginning with "." also becomes an exact entry.
    void addDomain(std::string_view domain, const std::string& outbound, int priority);
    void addIpRanges(const std::vector<IpNetwork>& networks, const std::string& outbound, int priority);

    std::size_t exactCount() const { return exactDomains.size(); }
    std::size_t keywordCount() const { return keywords.size(); }
    std::size_t ipRangeCount() const { return ipRanges.size(); }

private:
    void addKeyword(const std::string& keyword, const std::string& outbound);
    void orderIpRangesByPriority();

    DomainTrie trie;
    std::unordered_map<std::string, std::string, LabelHash, std::equal_to<>> exactDomains;
    // Insertion order is the order keywords are tried in, so a decision never depends on hashing.
    std::vector<std::pair<std::string, std::string>> keywords;
    std::unordered_map<std::string, std::size_t> keywordPositions;  // where a keyword sits in keywords
    std::vector<IPRule> ipRanges;
};

}  // namespace fernway::client
