// Suffix matching of domain names, one trie level per label from the top-level domain down.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace fernway::client {

// Lets labels be looked up as views into the name being matched, without copying them.
struct LabelHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view label) const { return std::hash<std::string_view>{}(label); }
};

struct DomainTrieNode {
    std::unordered_map<std::string, std::unique_ptr<DomainTrieNode>, LabelHash, std::equal_to<>> children;
    std::string outbound;  // empty when no rule ends here
    int priority = 0;
};

class DomainTrie {
public:
    // A rule for `domain` (a leading "." is dropped) matches the domain and every name below it.
    // The last insertion for a domain replaces the earlier one, whatever their priorities.
    void insert(std::string_view domain, std::string_view outbound, int priority);

    // `domain` must be lower case (Resolve lower-cases it once for all its lookups).
    // The outbound of the matching rule with the strictly highest priority, walking from the
    // top-level label down, so at equal priority the shorter suffix wins. Empty when none
    // matches; a rule with a negative priority never does.
    std::string_view match(std::string_view domain) const;

private:
    DomainTrieNode root;
};

}  // namespace fernway::client
